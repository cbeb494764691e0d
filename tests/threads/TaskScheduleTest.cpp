#include "threads/TaskSchedule.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "components/DCComponent.h"
#include "support/ConfigurationRoot.h"
#include "support/Wait.h"
#include "threads/DCTask.h"
#include "threads/DCThread.h"

namespace {

using Application::DCTask;
using Application::DCThread;
using Application::KeyLocation;
using Application::TaskSchedule;
using support::waitUntil;

constexpr const char* kProfile = "TASKS";

// A task whose slices do nothing; the walk is driven by hand. Whoever destroys it may
// look at the world first (onDestroy).
class ScheduledTask : public DCTask {
 public:
  explicit ScheduledTask(const std::string& name, bool autoDelete = false,
                         Application::DCObject* owner = nullptr)
      : DCTask(KeyLocation(kProfile, name, ""), owner, name, autoDelete) {}
  ~ScheduledTask() override {
    if (onDestroy) onDestroy();
    detachFromThread();
  }
  ScheduledTask& timeSlice() override { return *this; }

  std::function<void()> onDestroy;
};

using Tasks = std::map<std::string, ScheduledTask*>;

class TaskScheduleTest : public ::testing::Test {
 protected:
  TaskScheduleTest() {
    // Operational, priority 0 (due in every pass), attached to no worker by the store.
    for (const char* name : {"A", "B", "C", "D", "E", "AA"}) {
      root_.write(kProfile, name,
                  {{"TASK PRIORITY", "0"}, {"THREAD NAME", "NULL"}, {"OPERATIONAL", "YES"}});
    }
  }

  // An initialised task kept by the test; attached nowhere.
  ScheduledTask& make(const std::string& name, Application::DCObject* owner = nullptr) {
    tasks_.push_back(std::make_unique<ScheduledTask>(name, false, owner));
    tasks_.back()->initialize();
    return *tasks_.back();
  }

  // The full names that the rest of the pass hands out, each slice ended at once.
  static std::vector<std::string> restOfPass(TaskSchedule& schedule) {
    std::vector<std::string> names;
    for (TaskSchedule::Slice slice = schedule.beginSlice(); slice.task != nullptr;
         slice = schedule.beginSlice()) {
      names.push_back(slice.task->fullName());
      schedule.endSlice();
    }
    return names;
  }

  support::ConfigurationRoot root_;  // first: the store goes after the tasks
  // What owningThread() answers for the tasks of schedule_ and other_: workers never
  // started, whose own schedules stay empty.
  DCThread worker_{KeyLocation("THREADS", "W1", ""), nullptr, "W1"};
  DCThread otherWorker_{KeyLocation("THREADS", "W2", ""), nullptr, "W2"};
  std::vector<std::unique_ptr<ScheduledTask>> tasks_;
  TaskSchedule schedule_{&worker_};  // after the tasks: goes first, untying them
  TaskSchedule other_{&otherWorker_};
};

TEST_F(TaskScheduleTest, WalkGoesOnAfterTheLastTaskHandedOut) {
  struct Case {
    const char* change;  // made during the slice of B, on the walking thread
    std::function<void(TaskSchedule&, Tasks&)> during;
    std::vector<std::string> rest;  // what the pass hands out after B
  };
  const auto renamed = [](const char* from, const char* to) {
    return [from, to](TaskSchedule& schedule, Tasks& tasks) {
      ScheduledTask& task = *tasks.at(from);
      schedule.rename(task, to, [&task, to] { task.setName(to); });
    };
  };
  const Case cases[] = {
      {"nothing", [](TaskSchedule&, Tasks&) {}, {"C", "D"}},
      {"the running task taken out", [](TaskSchedule& s, Tasks&) { s.remove("B"); }, {"C", "D"}},
      {"the next task taken out", [](TaskSchedule& s, Tasks&) { s.remove("C"); }, {"D"}},
      {"a task behind taken out", [](TaskSchedule& s, Tasks&) { s.remove("A"); }, {"C", "D"}},
      {"every task taken out", [](TaskSchedule& s, Tasks&) { s.removeAll(); }, {}},
      {"a task attached ahead",
       [](TaskSchedule& s, Tasks& t) { s.attach(*t.at("E")); },
       {"C", "D", "E"}},
      {"a task attached behind",
       [](TaskSchedule& s, Tasks& t) { s.attach(*t.at("AA")); },
       {"C", "D"}},
      // The walk goes by names: a task renamed ahead of the walk comes round again.
      {"the running task renamed ahead", renamed("B", "E"), {"C", "D", "E"}},
      {"the running task renamed behind", renamed("B", "AA"), {"C", "D"}},
      {"a task ahead renamed behind", renamed("C", "AA"), {"D"}},
      {"a task behind renamed ahead", renamed("A", "E"), {"C", "D", "E"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    std::vector<std::unique_ptr<ScheduledTask>> owned;
    Tasks tasks;
    for (const char* name : {"A", "B", "C", "D", "E", "AA"}) {
      owned.push_back(std::make_unique<ScheduledTask>(name));
      owned.back()->initialize();
      tasks[name] = owned.back().get();
    }
    TaskSchedule schedule(&worker_);  // after the tasks: goes first
    for (const char* name : {"A", "B", "C", "D"}) schedule.attach(*tasks.at(name));

    schedule.beginPass(TaskSchedule::Pass::Ordinary);
    ASSERT_EQ(tasks.at("A"), schedule.beginSlice().task);
    schedule.endSlice();
    TaskSchedule::Slice slice = schedule.beginSlice();
    ASSERT_EQ(tasks.at("B"), slice.task);
    EXPECT_EQ("B", schedule.runningTask());
    c.during(schedule, tasks);
    schedule.endSlice();
    EXPECT_EQ("", schedule.runningTask());
    EXPECT_EQ(c.rest, restOfPass(schedule));
  }
}

TEST_F(TaskScheduleTest, ChangesFromAnotherThreadWaitForTheRunningSlice) {
  using Apply = std::function<void(TaskSchedule& schedule, TaskSchedule& other, DCTask& a)>;
  struct Case {
    const char* change;  // to A, whose slice runs on the test thread
    Apply apply;
    bool asksToStop;      // the task is asked to stop before the wait
    const char* filedAs;  // under which name the schedule holds it afterwards; "" for none
  };
  const Case cases[] = {
      {"remove by name", [](TaskSchedule& s, TaskSchedule&, DCTask&) { s.remove("A"); }, true,
       ""},
      {"remove the task", [](TaskSchedule& s, TaskSchedule&, DCTask& a) { s.remove(a); }, true,
       ""},
      {"remove all", [](TaskSchedule& s, TaskSchedule&, DCTask&) { s.removeAll(); }, true, ""},
      {"detach", [](TaskSchedule& s, TaskSchedule&, DCTask& a) { s.detach(a); }, true, ""},
      {"move to another schedule",
       [](TaskSchedule&, TaskSchedule& other, DCTask& a) { other.attach(a); }, true, ""},
      {"rename",
       [](TaskSchedule& s, TaskSchedule&, DCTask& a) {
         s.rename(a, "E", [&a] { a.setName("E"); });
       },
       false, "E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    ScheduledTask& task = make("A");
    schedule_.attach(task);
    schedule_.beginPass(TaskSchedule::Pass::Ordinary);
    ASSERT_EQ(&task, schedule_.beginSlice().task);

    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread changer([this, &c, &task, done] {
      c.apply(schedule_, other_, task);
      done->store(true);
    });
    // The stop request comes before the wait.
    if (c.asksToStop) {
      EXPECT_TRUE(waitUntil([&] { return task.isStopRequested(); }));
    }
    // Nothing changes while the slice runs; a change that did not wait would be done well
    // within this.
    EXPECT_FALSE(waitUntil([&] { return done->load(); }, std::chrono::milliseconds(200)));
    EXPECT_EQ(&task, schedule_.task("A"));
    EXPECT_EQ(c.asksToStop, task.isStopRequested());
    schedule_.endSlice();
    const bool finished = waitUntil([&] { return done->load(); });
    changer.join();
    ASSERT_TRUE(finished);

    EXPECT_EQ(c.filedAs[0] == '\0' ? 0u : 1u, schedule_.size());
    if (c.filedAs[0] != '\0') {
      EXPECT_EQ(&task, schedule_.task(c.filedAs));
    }
    if (std::string(c.change) == "move to another schedule") {
      EXPECT_EQ(&otherWorker_, task.owningThread());
      EXPECT_FALSE(task.isStopRequested());  // it runs anew there
      other_.detach(task);
    } else if (c.filedAs[0] == '\0') {
      EXPECT_EQ(nullptr, task.owningThread());
    }
    schedule_.removeAll();
  }
}

TEST_F(TaskScheduleTest, AutoDeleteTasksAreHandedBackAndDestroyedOutsideTheLock) {
  using Take = std::function<TaskSchedule::OwnedTask(TaskSchedule&, DCTask&)>;
  struct Case {
    const char* way;
    Take take;
  };
  const Case cases[] = {
      {"remove by name", [](TaskSchedule& s, DCTask& t) { return s.remove(t.fullName()); }},
      {"remove the task", [](TaskSchedule& s, DCTask& t) { return s.remove(t); }},
      {"remove all",
       [](TaskSchedule& s, DCTask&) {
         std::vector<TaskSchedule::OwnedTask> handed = s.removeAll();
         return handed.size() == 1 ? std::move(handed.front()) : TaskSchedule::OwnedTask();
       }},
      {"its maximum number of slices reached",
       [](TaskSchedule& s, DCTask& t) {
         t.setMaxWakeUpTimes(1);
         s.beginPass(TaskSchedule::Pass::Ordinary);
         while (s.beginSlice().task != nullptr) s.endSlice();  // its one slice
         s.beginPass(TaskSchedule::Pass::Ordinary);
         TaskSchedule::Slice slice = s.beginSlice();  // D runs, E expires
         if (slice.task != nullptr) {
           s.endSlice();
           slice = s.beginSlice();
         }
         return slice.task == nullptr ? std::move(slice.expired) : TaskSchedule::OwnedTask();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.way);
    ScheduledTask& kept = make("D");
    auto* autoDelete = new ScheduledTask("E", true);
    autoDelete->initialize();
    bool destroyed = false;
    bool lockFree = false;
    autoDelete->onDestroy = [&] {
      destroyed = true;
      // The schedule's lock, taken from another thread with a deadline.
      auto answered = std::make_shared<std::atomic<bool>>(false);
      std::thread probe([this, answered] {
        schedule_.size();
        answered->store(true);
      });
      lockFree = waitUntil([&] { return answered->load(); });
      if (lockFree) {
        probe.join();
      } else {
        probe.detach();  // blocked for good: the test has failed
      }
    };
    schedule_.attach(kept);
    schedule_.attach(*autoDelete);

    TaskSchedule::OwnedTask handed = c.take(schedule_, *autoDelete);
    ASSERT_EQ(autoDelete, handed.get());
    EXPECT_FALSE(destroyed);  // until the caller lets go
    EXPECT_EQ(nullptr, schedule_.task("E"));
    EXPECT_EQ(nullptr, handed->owningThread());
    handed.reset();
    EXPECT_TRUE(destroyed);
    EXPECT_TRUE(lockFree);

    // A task that is not an auto-delete task is never handed back.
    EXPECT_EQ(nullptr, c.take(schedule_, kept).get());
    EXPECT_EQ(nullptr, kept.owningThread());
    tasks_.clear();
  }
}

TEST_F(TaskScheduleTest, DetachNeverDestroysAnAutoDeleteTask) {
  auto task = std::make_unique<ScheduledTask>("E", true);
  task->initialize();
  bool destroyed = false;
  task->onDestroy = [&] { destroyed = true; };
  schedule_.attach(*task);

  schedule_.detach(*task);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(nullptr, task->owningThread());
  EXPECT_EQ(0u, schedule_.size());
}

TEST_F(TaskScheduleTest, AttachKeepsOneEntryPerTaskAndOneTaskPerName) {
  ScheduledTask& a = make("A");
  schedule_.attach(a);
  EXPECT_EQ(&worker_, a.owningThread());

  // From another schedule: detached there first, and its stop request is forgotten.
  a.requestStop();
  other_.attach(a);
  EXPECT_EQ(&otherWorker_, a.owningThread());
  EXPECT_EQ(0u, schedule_.size());
  EXPECT_EQ(&a, other_.task("A"));
  EXPECT_FALSE(a.isStopRequested());

  // A different task of the same full name takes the entry; the other is only detached.
  ScheduledTask& twin = make("A");
  other_.attach(twin);
  EXPECT_EQ(&twin, other_.task("A"));
  EXPECT_EQ(1u, other_.size());
  EXPECT_EQ(nullptr, a.owningThread());
  EXPECT_TRUE(a.isStopRequested());
  other_.removeAll();

  // Filed under an older full name (its owner renamed since): re-filed, one entry.
  Application::DCComponent owner(nullptr, "HOLDER");
  ScheduledTask& held = make("B", &owner);
  schedule_.attach(held);
  owner.setName("H2");
  schedule_.attach(held);
  EXPECT_EQ((std::vector<std::string>{"H2:B"}), schedule_.fullNames());
  // Still found by the pointer, and taken out.
  schedule_.detach(held);
  EXPECT_EQ(0u, schedule_.size());
  EXPECT_EQ(nullptr, held.owningThread());
}

TEST_F(TaskScheduleTest, TasksAskedToStopGetNoFurtherSlice) {
  ScheduledTask& a = make("A");
  ScheduledTask& b = make("B");
  schedule_.attach(a);
  schedule_.attach(b);
  a.requestStop();
  schedule_.beginPass(TaskSchedule::Pass::First);
  EXPECT_EQ(std::vector<std::string>{"B"}, restOfPass(schedule_));

  schedule_.requestStop();
  EXPECT_TRUE(b.isStopRequested());
  schedule_.beginPass(TaskSchedule::Pass::Ordinary);
  EXPECT_EQ(std::vector<std::string>{}, restOfPass(schedule_));
  EXPECT_EQ(2u, schedule_.size());  // still filed

  // Attached to a worker again, a task runs anew.
  other_.attach(a);
  other_.beginPass(TaskSchedule::Pass::Ordinary);
  EXPECT_EQ(std::vector<std::string>{"A"}, restOfPass(other_));
}

}  // namespace
