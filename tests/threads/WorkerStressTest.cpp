/*
 * Runs random commands for 400 milliseconds against tasks that two workers are running, to see
 * that attachments stay consistent. The test thread adds, renames, moves, removes and reconfigures
 * tasks while a reader thread queries both workers, and slices add to a shared counter. Afterwards
 * the reader is joined, and the tasks in HOLDER are compared with what the workers have on file.
 * Only the test thread changes the set of live tasks; the workers at most detach them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ThreadsFixture.h"
#include "threads/DCThread.h"

namespace {

using namespace threadstest;
using Application::DCComponent;
using Application::DCThread;

class WorkerStressTest : public ApplicationTest {
 protected:
  static constexpr int kInitialTasks = 8;
  static constexpr int kSpareTasks = 40;

  // A task of HOLDER that looks at its own name in every slice (a rename must never be
  // seen half done), registered in HOLDER, which destroys it on removal.
  CountingTask* addTask(const std::string& name) {
    auto* task = new CountingTask(&holder_, name);
    task->onSlice = [this](CountingTask& self) {
      if (!self.name().empty()) totalSlices_.fetch_add(1, std::memory_order_relaxed);
    };
    // Attaches the task by its stored THREAD NAME, so slices may begin here; onSlice therefore has
    // to be set before.
    task->initialize();
    holder_.addComponent(task, true);
    return task;
  }
  // Returns a copy of the names, so callers can remove or rename tasks while going through it.
  std::vector<std::string> liveTasks() const {
    std::vector<std::string> names;
    for (const auto& [name, task] : holder_.components()) names.push_back(name);
    return names;
  }

  std::atomic<long> totalSlices_{0};
};

TEST_F(WorkerStressTest, CommandsChangeTasksWhileTheyRun) {
  writeThreads("0");
  const char* workers[] = {"MAIN", "SLOW", "NULL"};
  for (int i = 0; i < kInitialTasks; ++i) {
    // T5, for example, gets SLOW (5 % 2 = 1) and priority 2 (5 % 3).
    writeTask("T" + std::to_string(i), workers[i % 2], std::to_string(i % 3));
  }
  for (int i = 0; i < kSpareTasks; ++i) writeTask("N" + std::to_string(i), workers[i % 2]);
  startApplication();
  for (int i = 0; i < kInitialTasks; ++i) {
    CountingTask* task = addTask("T" + std::to_string(i));
    if (i % 4 == 3) task->setMaxWakeUpTimes(50);  // the loop itself detaches these
  }
  DCThread& main = worker("MAIN");
  DCThread& slow = worker("SLOW");
  post();

  // A second command thread that only reads the workers.
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      for (DCThread* w : {&main, &slow}) {
        command(*w, "TASKS");
        command(*w, "GET RECORDS TASKS 1 0");
        command(*w, "GET RECORDS STATISTICS 1 0");
        w->taskNames();
      }
      std::this_thread::yield();
    }
  });

  // A fixed seed repeats the random numbers, though timing still decides how many operations run
  // and how they interleave.
  std::mt19937 random(20240101);
  const auto pick = [&](const std::vector<std::string>& names) {
    // The list must not be empty, or size() - 1 would wrap round.
    return names[std::uniform_int_distribution<std::size_t>(0, names.size() - 1)(random)];
  };
  // Names with stored settings and no live task: the spares, and every removed task.
  std::vector<std::string> available;
  for (int i = 0; i < kSpareTasks; ++i) available.push_back("N" + std::to_string(i));
  int renames = 0;
  long operations = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(400);
  while (std::chrono::steady_clock::now() < end) {
    ++operations;
    std::vector<std::string> names = liveTasks();
    const int operation = std::uniform_int_distribution<int>(0, 9)(random);
    // Live and available names always add up to 48 (8 + 40), as adding and removing move one name
    // across. So with fewer than 3 live there is always one to add, and pick() below never gets an
    // empty list.
    if ((names.size() < 3 || operation == 0) && !available.empty()) {
      addTask(available.back());
      available.pop_back();
      continue;
    }
    const std::string name = pick(names);
    switch (operation) {
      case 1:
      case 2:
        EXPECT_EQ("OK", command(holder_, name + ":CHANGE THREAD NAME=" + pick({"MAIN", "SLOW",
                                                                              "NULL"})));
        break;
      case 3:
        // The counter gives each rename a fresh name, so it cannot clash with a live or removed
        // task.
        EXPECT_EQ("Component renamed",
                  command(holder_, "RENAME " + name + " R" + std::to_string(renames++)));
        break;
      case 4:
        EXPECT_EQ("OK", command(holder_, "REMOVE COMPONENT " + name));
        available.push_back(name);
        break;
      case 5:
        EXPECT_EQ("OK", command(holder_, name + ":CHANGE TASK PRIORITY=" +
                                             std::to_string(random() % 3)));
        break;
      case 6:
        EXPECT_EQ("OK", command(holder_, name + ":CHANGE OPERATIONAL=" +
                                             (random() % 2 ? "YES" : "NO")));
        break;
      case 7:
        // RESUME is listed twice so that a worker is resumed about twice as often as suspended.
        command(*application_, std::string("THREAD MANAGER:") + pick({"MAIN", "SLOW"}) + ":" +
                                   pick({"SUSPEND", "RESUME", "RESUME"}));
        break;
      case 8:
        // The answer is not checked, as the task may be on the other worker or on none.
        command(*application_, std::string("THREAD MANAGER:") + pick({"MAIN", "SLOW"}) +
                                   ":REMOVE TASK HOLDER:" + name);
        break;
      default:
        if (random() % 8 == 0) command(main, "REMOVE ALL TASKS");
        command(slow, "CHANGE MAX SLEEP TIME=" + std::to_string(random() % 50));
        break;
    }
  }
  done = true;
  reader.join();
  command(main, "RESUME");
  command(slow, "RESUME");

  EXPECT_GT(operations, 50);
  EXPECT_GT(totalSlices_.load(), 0);
  // Every task is filed exactly where it says it is attached, and nowhere else.
  std::size_t attached = 0;
  for (const auto& [name, component] : holder_.components()) {
    auto* task = dynamic_cast<CountingTask*>(component);
    ASSERT_NE(nullptr, task);
    if (DCThread* owner = task->owningThread()) {
      ++attached;
      EXPECT_EQ(task, owner->task(task->fullName())) << name;
    }
  }
  // Each attached task was found at its owner above, so equal sums leave no room for a stale or
  // double entry.
  EXPECT_EQ(attached, main.numberOfTasks() + slow.numberOfTasks());

  for (const std::string& name : liveTasks()) holder_.removeComponent(name);
  EXPECT_EQ(0u, main.numberOfTasks() + slow.numberOfTasks());
}

}  // namespace
