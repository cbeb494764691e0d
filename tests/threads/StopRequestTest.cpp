// Long time slices that look at DCTask::isStopRequested(): every way of taking a task off
// its worker, or of stopping the worker, asks first and waits afterwards, so that such a
// slice ends at once instead of holding the caller up; and the application's shutdown
// waits for a slice that ends late instead of freeing memory under it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "ThreadsFixture.h"
#include "components/ComponentTree.h"
#include "components/TreeLock.h"
#include "threads/DCThread.h"

namespace {

using namespace threadstest;
using Application::DCThread;

class StopRequestTest : public ApplicationTest {
 protected:
  // The task HOLDER:LONG on MAIN (SLOW as the other worker), posted, inside its first
  // slice. Each of its slices runs until the task is asked to stop, or until the wait's
  // deadline; then `whenAsked` runs inside the slice.
  CountingTask& startLongTask(std::function<void()> whenAsked = nullptr) {
    writeThreads();
    writeTask("LONG", "MAIN");
    startApplication();
    tasks_.push_back(std::make_unique<CountingTask>(&holder_, "LONG"));
    CountingTask& task = *tasks_.back();
    task.onSlice = [this, whenAsked](CountingTask& self) {
      inSlice_.store(true);
      if (waitUntil([&] { return self.isStopRequested(); })) {
        if (whenAsked) whenAsked();
        asked_.fetch_add(1);
      } else {
        timedOut_.fetch_add(1);
      }
      inSlice_.store(false);
    };
    task.initialize();
    post();
    EXPECT_TRUE(waitUntil([&] { return inSlice_.load(); }));
    return task;
  }

  std::atomic<bool> inSlice_{false};
  std::atomic<int> asked_{0};     // slices that ended because the task was asked to stop
  std::atomic<int> timedOut_{0};  // slices that ran until their deadline
};

enum class Way { RemoveTask, RemoveAllTasks, MoveByThreadName, RemoveWorker, StopProcessing };

class LongSliceTest : public StopRequestTest, public ::testing::WithParamInterface<Way> {};

TEST_P(LongSliceTest, EndsAsSoonAsTheTaskIsAskedToStop) {
  CountingTask& task = startLongTask();
  ASSERT_EQ(0, asked_.load());
  // Each of these waits for the running slice, which without the request would go on
  // until its deadline.
  switch (GetParam()) {
    case Way::RemoveTask:
      EXPECT_EQ("Task HOLDER:LONG removed from thread MAIN",
                command(worker("MAIN"), "REMOVE TASK HOLDER:LONG"));
      EXPECT_EQ(nullptr, task.owningThread());
      break;
    case Way::RemoveAllTasks:
      EXPECT_EQ("All Tasks removed from thread MAIN",
                command(worker("MAIN"), "REMOVE ALL TASKS"));
      EXPECT_EQ(nullptr, task.owningThread());
      break;
    case Way::MoveByThreadName: {
      EXPECT_EQ("OK", command(task, "MODIFY THREAD NAME=SLOW"));
      EXPECT_EQ(&worker("SLOW"), task.owningThread());
      // There it runs anew (the request was for the slice on MAIN): a new long slice.
      EXPECT_FALSE(task.isStopRequested());
      EXPECT_TRUE(waitUntil([&] { return inSlice_.load(); }));
      break;
    }
    case Way::RemoveWorker:
      EXPECT_EQ("OK", command(manager(), "REMOVE COMPONENT MAIN"));
      EXPECT_EQ(nullptr, task.owningThread());
      break;
    case Way::StopProcessing:
      manager().stopProcessing();
      EXPECT_TRUE(manager().waitForThreads(20000));
      break;
  }
  EXPECT_EQ(1, asked_.load());
  EXPECT_EQ(0, timedOut_.load());
}

std::string wayName(const ::testing::TestParamInfo<Way>& info) {
  switch (info.param) {
    case Way::RemoveTask: return "RemoveTask";
    case Way::RemoveAllTasks: return "RemoveAllTasks";
    case Way::MoveByThreadName: return "MoveByThreadName";
    case Way::RemoveWorker: return "RemoveWorker";
    case Way::StopProcessing: return "StopProcessing";
  }
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(EveryWay, LongSliceTest,
                         ::testing::Values(Way::RemoveTask, Way::RemoveAllTasks,
                                           Way::MoveByThreadName, Way::RemoveWorker,
                                           Way::StopProcessing),
                         wayName);

TEST_F(StopRequestTest, ShutdownWaitsForASliceThatEndsLateAndLogsIt) {
  std::atomic<bool> ended{false};
  // The slice goes on for 3 seconds after the request: past the shutdown's grace.
  startLongTask([&ended] {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    ended.store(true);
  });
  CapturingLog& log = capture();
  std::map<std::string, Application::DCComponent*> children;
  {
    Application::TreeLock::Shared lock;
    children = application_->components();
  }

  delete application_;
  application_ = nullptr;
  EXPECT_TRUE(ended.load());  // the destructor returned only after the slice
  EXPECT_EQ(1, asked_.load());
  EXPECT_EQ(1u, log.count(10, "MAIN:task HOLDER:LONG still running at shutdown, waiting"));
  EXPECT_EQ(1u, log.size());

  for (const auto& [name, child] : children) {
    Application::destroySubtree(*child);
    delete child;
  }
}

}  // namespace
