/*
 * Checks a worker from outside: how it shares its passes among tasks, what a failing slice does to
 * it, which commands it obeys and how it ends. A typical test writes settings, starts the
 * application, makes its tasks and then calls post(), the start signal that lets the workers
 * begin. What is prepared before post() is therefore in place for the first pass. After it, the
 * tests follow the worker through its loop count and the slice counters of the tasks, waiting with
 * a deadline.
 */
#include "threads/DCThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "ThreadsFixture.h"
#include "threads/DCTask.h"

namespace {

using namespace threadstest;
using Application::DCThread;

class DCThreadTest : public ApplicationTest {
 protected:
  // MAIN and SLOW with the sleep given, one counting task per name on MAIN, posted.
  void startWith(const std::vector<std::string>& taskNames, const std::string& sleep = "0") {
    // Settings come first, since the start and makeTask() read them; post() is left to the test,
    // which can still prepare its tasks.
    writeThreads(sleep);
    for (const std::string& name : taskNames) writeTask(name, "MAIN");
    startApplication();
    for (const std::string& name : taskNames) makeTask(name);
  }
};

TEST_F(DCThreadTest, TaskOfPriorityPRunsInOnePassOutOfPPlusOne) {
  struct Case {
    const char* name;
    const char* priority;
    std::uint32_t interval;
  };
  // The interval is the priority plus one: 0 runs in each pass, 1 in every second and 4 in every
  // fifth.
  const Case cases[] = {{"P0", "0", 1}, {"P1", "1", 2}, {"P4", "4", 5}};
  writeThreads();
  for (const Case& c : cases) writeTask(c.name, "MAIN", c.priority);
  startApplication();
  std::vector<CountingTask*> tasks;
  for (const Case& c : cases) tasks.push_back(&makeTask(c.name));
  post();
  // P4 is the slowest, so waiting for it covers the others: its six slices span 25 passes, in
  // which P1 gets at least 12 and P0 more still.
  ASSERT_TRUE(waitUntil([&] { return tasks.back()->slices.load() >= 6; }));

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    // A copy of its own, so the list under check stays the same while the worker runs on.
    const std::vector<std::uint32_t> passes = tasks[i]->passes();
    ASSERT_GE(passes.size(), 6u);
    for (std::size_t n = 1; n < passes.size(); ++n) {
      EXPECT_EQ(cases[i].interval, passes[n] - passes[n - 1]) << "slice " << n;
    }
  }
}

TEST_F(DCThreadTest, NonOperationalTaskIsListedButNeverCalled) {
  writeThreads();
  writeTask("BUSY", "MAIN");
  writeTask("IDLE", "MAIN", "3", "NO");
  startApplication();
  CountingTask& busy = makeTask("BUSY");
  CountingTask& idle = makeTask("IDLE");
  // Read before post(), while the worker has not begun, so the comparison below would show a
  // single count taken from the idle task.
  const std::uint32_t counter = idle.currentTimeSlice();
  post();
  ASSERT_TRUE(waitUntil([&] { return busy.slices.load() >= 5; }));

  EXPECT_EQ(0, idle.slices.load());
  EXPECT_EQ(0, idle.firsts.load());
  EXPECT_EQ(counter, idle.currentTimeSlice());
  EXPECT_EQ("BUSY\r\nIDLE\r\n", command(worker("MAIN"), "TASKS"));
  // The two numbers are the first and last record, counted from 1, and a last of 0 sets no limit:
  // "1 0" gives both tasks, "2 2" the second alone.
  EXPECT_EQ("\"BUSY\" \"Yes\"\n\"IDLE\" \"No\"", command(worker("MAIN"), "GET RECORDS TASKS 1 0"));
  EXPECT_EQ("\"IDLE\" \"No\"", command(worker("MAIN"), "GET RECORDS TASKS 2 2"));
}

TEST_F(DCThreadTest, ExceptionIsLoggedPerPassAndTheWorkerGoesOn) {
  startWith({"F", "Z"});
  // Set before the start signal, so the very first slice already fails.
  tasks_[0]->failing = true;
  CapturingLog& log = capture();
  post();
  ASSERT_TRUE(waitUntil([&] { return log.count(10, "MAIN:slice failed") >= 3; }));

  DCThread& main = worker("MAIN");
  EXPECT_TRUE(main.isRunning());
  // A failing slice ends its pass uncounted, so the task after it never gets one.
  EXPECT_EQ(0, tasks_[1]->slices.load());
  EXPECT_EQ(0u, main.loopsCount());
  // The worker logs nothing else. One snapshot: the failures go on meanwhile.
  std::size_t failures = 0;
  std::string lines;
  const auto snapshot = log.lines();
  for (const auto& [code, text] : snapshot) {
    if (code == 10 && text == "MAIN:slice failed") ++failures;
    lines += std::to_string(code) + " " + text + "\n";
  }
  EXPECT_EQ(snapshot.size(), failures) << lines;

  // Once F stops failing, the same worker gets past it, and Z's slices show that the failures left
  // no lasting mark.
  tasks_[0]->failing = false;
  EXPECT_TRUE(waitUntil([&] { return tasks_[1]->slices.load() >= 2; }));
}

TEST_F(DCThreadTest, ExitAfterExceptionEndsTheLoopSilently) {
  writeThreads();
  // Written to the worker's own section before the start, so it concerns MAIN and leaves the other
  // workers as they were.
  root_.write("THREADS", "MAIN", {{"EXIT AFTER EXCEPTION", "YES"}});
  writeTask("F", "MAIN");
  startApplication();
  CountingTask& failing = makeTask("F");
  failing.failing = true;
  CapturingLog& log = capture();
  post();

  ASSERT_TRUE(waitUntil([&] { return !worker("MAIN").isRunning(); }));
  EXPECT_TRUE(worker("MAIN").waitForEnd(5000));
  EXPECT_EQ(1, failing.slices.load());
  // With this setting the exception ends the loop without a log line, unlike the failures in the
  // test above.
  EXPECT_EQ(0u, log.size());
}

TEST_F(DCThreadTest, SuspendAndResumeNeedAnAdministrator) {
  startWith({"T1"});
  post();
  CountingTask& task = *tasks_[0];
  DCThread& main = worker("MAIN");
  ASSERT_TRUE(waitUntil([&] { return task.slices.load() >= 1; }));

  // The last argument is the access level of the caller: 10 is too low for a command of the
  // administrator, 20 is enough, and 9 falls short even of the operator's.
  EXPECT_EQ("ERROR: this command can only be issued by administrator",
            command(main, "SUSPEND", 10));
  EXPECT_FALSE(main.isSuspended());
  EXPECT_EQ("ERROR: this command can only be issued by operator", command(main, "TASKS", 9));

  EXPECT_EQ("Thread MAIN suspended", command(main, "suspend", 20));
  const std::uint32_t suspendedAt = main.loopsCount();
  // A pass that began before the flag was seen may still run the task: look afterwards.
  ASSERT_TRUE(waitUntil([&] { return main.loopsCount() >= suspendedAt + 2; }));
  const int slices = task.slices.load();
  // A suspended worker goes on counting passes, so this wait can end; it is the slices that must
  // stand still.
  ASSERT_TRUE(waitUntil([&] { return main.loopsCount() >= suspendedAt + 20; }));
  EXPECT_EQ(slices, task.slices.load());

  EXPECT_EQ("Thread MAIN resumed", command(main, "RESUME", 20));
  EXPECT_TRUE(waitUntil([&] { return task.slices.load() > slices; }));
}

TEST_F(DCThreadTest, RemoveTaskTakesTheFullName) {
  writeThreads();
  writeTask("T1", "MAIN");
  startApplication();
  makeTask("T1", &holder_);
  DCThread& main = worker("MAIN");
  ASSERT_EQ(1u, main.numberOfTasks());

  // The own name is not the full name: nothing removed, the same reply.
  EXPECT_EQ("Task T1 removed from thread MAIN", command(main, "REMOVE TASK T1", 20));
  EXPECT_EQ(1u, main.numberOfTasks());
  EXPECT_EQ("ERROR: this command can only be issued by administrator",
            command(main, "REMOVE TASK HOLDER:T1", 10));
  EXPECT_EQ(1u, main.numberOfTasks());

  // Lower case, a doubled space and trailing blanks are accepted, and the reply gives the name in
  // upper case without them.
  EXPECT_EQ("Task HOLDER:T1 removed from thread MAIN",
            command(main, "remove task  holder:t1 \t", 20));
  EXPECT_EQ(0u, main.numberOfTasks());
  EXPECT_EQ(nullptr, tasks_[0]->owningThread());
}

TEST_F(DCThreadTest, CanBeRemovedPermanentlyOnlyWithoutTasks) {
  startWith({"T1", "T2"});
  DCThread& main = worker("MAIN");
  // The worker has not been given the start signal yet; tasks count as attached all the same.
  EXPECT_FALSE(main.canRemovePermanently());

  EXPECT_EQ("All Tasks removed from thread MAIN", command(main, "REMOVE ALL TASKS", 20));
  EXPECT_TRUE(main.canRemovePermanently());
  EXPECT_EQ("", command(main, "TASKS"));
  EXPECT_EQ(nullptr, tasks_[0]->owningThread());
  EXPECT_EQ(nullptr, tasks_[1]->owningThread());
}

TEST_F(DCThreadTest, TaskWithMaximumRunsIsDetachedAfterThem) {
  startWith({"T1"});
  CountingTask& task = *tasks_[0];
  // The worker itself detaches the task after the third slice, so the test waits for the missing
  // owner and then finds both counters at exactly 3.
  task.setMaxWakeUpTimes(3);
  post();

  ASSERT_TRUE(waitUntil([&] { return task.owningThread() == nullptr; }));
  EXPECT_EQ(3, task.slices.load());
  EXPECT_EQ(3u, task.currentWakeUp());
  EXPECT_EQ(0u, worker("MAIN").numberOfTasks());
}

TEST_F(DCThreadTest, FirstTimeSliceOnlyForTasksAttachedBeforeTheStart) {
  writeTask("LATE", "MAIN");  // read when LATE is made, after the start
  startWith({"EARLY"});
  post();
  CountingTask& early = *tasks_[0];
  ASSERT_TRUE(waitUntil([&] { return early.slices.load() >= 2; }));
  CountingTask& late = makeTask("LATE");
  ASSERT_TRUE(waitUntil([&] { return late.slices.load() >= 2; }));

  // Both tasks have had ordinary slices by now, so the 0 for LATE is not just a matter of looking
  // too early.
  EXPECT_EQ(1, early.firsts.load());
  EXPECT_EQ(0, late.firsts.load());
}

TEST_F(DCThreadTest, TaskMayDetachItselfInsideItsSlice) {
  writeThreads();
  writeTask("A", "MAIN");
  writeTask("B", "MAIN");
  startApplication();
  // Built by hand and not by makeTask(), so that onSlice is in place before initialize() and the
  // first slice already finds it.
  tasks_.push_back(std::make_unique<CountingTask>(nullptr, "A"));
  CountingTask& self = *tasks_.back();
  // Runs on the worker's own thread in the middle of a slice: a removal that waited for that slice
  // to end would wait for itself.
  self.onSlice = [](CountingTask& task) { task.owningThread()->removeTask(&task); };
  self.initialize();
  CountingTask& other = makeTask("B");
  post();

  ASSERT_TRUE(waitUntil([&] { return self.owningThread() == nullptr; }));
  // B follows A in the same worker, so its slices show that the pass survives losing a task on the
  // way.
  ASSERT_TRUE(waitUntil([&] { return other.slices.load() >= 3; }));
  EXPECT_EQ(1, self.slices.load());
  EXPECT_EQ("B\r\n", command(worker("MAIN"), "TASKS"));
}

TEST_F(DCThreadTest, TablesAndStatistics) {
  startWith({}, "3600000000");  // an hour: the worker sleeps after its first pass
  post();
  DCThread& main = worker("MAIN");
  // The count can be compared for equality because the worker now sleeps for an hour; the exact
  // "1" in the statistics below rests on this too.
  ASSERT_TRUE(waitUntil([&] { return main.loopsCount() == 1; }));

  EXPECT_EQ("TASKS\nSTATISTICS", command(main, "GET TABLES"));
  EXPECT_EQ("\"Task name\" \"Operational\"", command(main, "GET RECORD FIELDS TASKS"));
  EXPECT_EQ("\"Parameter\" \"Value\"", command(main, "GET RECORD FIELDS STATISTICS"));
  EXPECT_EQ("", command(main, "GET RECORD FIELDS OTHER"));
  // Records 4 and 5 are fixed by now and compared in full. The three times before them vary from
  // run to run, so their labels are checked and not their values.
  EXPECT_EQ("\"Loop count\" \"1\"\n\"Thread id\" \"" + std::to_string(main.id()) + "\"",
            command(main, "GET RECORDS STATISTICS 4 0"));
  const std::string all = command(main, "GET RECORDS STATISTICS 1 0");
  EXPECT_EQ(0u, all.find("\"Time since start (ms)\" \""));
  EXPECT_NE(std::string::npos, all.find("\n\"User time (ms)\" \""));
  EXPECT_NE(std::string::npos, all.find("\n\"Kernel time (ms)\" \""));
  EXPECT_EQ("", command(main, "GET RECORDS TASKS 1 0"));
}

TEST_F(DCThreadTest, StopWakesAnHourLongSleep) {
  startWith({}, "3600000000");
  post();
  DCThread& main = worker("MAIN");
  // One finished pass means the worker has reached its long sleep or is about to; ending within
  // the 5 seconds below then takes a stop that cuts the sleep short.
  ASSERT_TRUE(waitUntil([&] { return main.loopsCount() == 1; }));

  main.stop(false);
  EXPECT_TRUE(main.waitForEnd(5000));
  EXPECT_FALSE(main.isRunning());
}

TEST_F(DCThreadTest, StopEndsAWorkerStillWaitingForTheStartSignal) {
  // post() is left out on purpose: the worker has to end from its wait, without giving the task
  // its first slice.
  startWith({"T1"});
  DCThread& main = worker("MAIN");
  main.stop(false);
  EXPECT_TRUE(main.waitForEnd(5000));
  EXPECT_EQ(0, tasks_[0]->firsts.load());
}

// A log that fails on every write: the handler of a failed slice then throws itself.
class FailingLog : public Application::ErrorLog {
 public:
  // Claims that logging is on, so a caller that asks first still goes on to logError() and meets
  // the exception.
  bool isLoggingEnabled() const override { return true; }
  void logError(std::uint32_t, const std::string&) override {
    throw std::runtime_error("log unavailable");
  }
};

TEST_F(DCThreadTest, FailingExceptionHandlerStillEndsTheSlice) {
  startWith({"F"});
  CountingTask& task = *tasks_[0];
  task.failing = true;
  FailingLog failingLog;
  Application::ErrorLog::install(&failingLog);
  post();
  DCThread& main = worker("MAIN");
  const bool ended = main.waitForEnd(20000);
  // Taken out before the ASSERT, which leaves the function on failure: the log is a local, and the
  // installed pointer would outlast it.
  Application::ErrorLog::install(nullptr);
  ASSERT_TRUE(ended);
  EXPECT_FALSE(main.isRunning());
  EXPECT_EQ(1, task.slices.load());

  // The loop is gone, and with it the slice: detaching must not wait for it.
  auto detached = std::make_shared<std::atomic<bool>>(false);
  // Detached and not joined: if removeTask() blocked, a join would hang the test, whereas the wait
  // below gives up at its deadline.
  std::thread([&main, &task, detached] {
    main.removeTask(&task);
    detached->store(true);
  }).detach();
  ASSERT_TRUE(waitUntil([&] { return detached->load(); }));
  EXPECT_EQ(nullptr, task.owningThread());
}

}  // namespace
