/*
 * Runs a real application on stored THREADS profiles and checks how its thread manager builds,
 * adds, looks up, stops and removes workers, mostly through text commands. Settings are written
 * first, startApplication() then builds the workers, and post() lets them begin their passes.
 * DEFAULT supplies the values that a worker's own settings leave out and does not become a worker
 * itself. The last tests cover shutdown, where workers in a long sleep must be woken and ended.
 */
#include "threads/ThreadManager.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ThreadsFixture.h"
#include "components/ComponentTree.h"
#include "hosting/DCApplication.h"

namespace {

using namespace threadstest;
using Application::DCApplication;
using Application::DCThread;

class ThreadManagerTest : public ApplicationTest {};

TEST_F(ThreadManagerTest, BuildsOneStartedWorkerPerApplicationOfThreads) {
  writeThreads();
  root_.write("THREADS", "SLOW", {{"MAX SLEEP TIME", "5000"}, {"PRIORITY LEVEL", "BELOW NORMAL"}});
  startApplication();

  EXPECT_EQ("MAIN#DCThread#0\r\nSLOW#DCThread#0\r\n", command(manager(), "COMPONENTS"));
  // The name is matched without regard to case, so main finds MAIN.
  EXPECT_EQ(&worker("MAIN"), manager().thread("main"));
  EXPECT_EQ(nullptr, manager().thread("DEFAULT"));
  ASSERT_TRUE(manager().hasDefaultComponent());
  EXPECT_EQ("DEFAULT", manager().defaultComponent()->name());
  // SLOW's own values; MAIN takes the defaults.
  EXPECT_EQ(5000u, worker("SLOW").maxSleepTime());
  EXPECT_EQ("BELOW NORMAL", worker("SLOW").priorityLevel());
  EXPECT_EQ(0u, worker("MAIN").maxSleepTime());
  EXPECT_EQ("NO CHANGE", worker("MAIN").priorityLevel());
  EXPECT_TRUE(worker("MAIN").isRunning());
  EXPECT_EQ("ThreadManager", manager().type());
  EXPECT_EQ(application_, manager().owner());
  EXPECT_NE(std::string::npos,
            command(*application_, "COMPONENTS").find("THREAD MANAGER#ThreadManager#2\r\n"));

  // Passes begin only after this, so nothing above depends on a worker having run.
  post();
  EXPECT_TRUE(waitUntil([&] { return worker("SLOW").loopsCount() >= 2; }));
}

TEST_F(ThreadManagerTest, EmptyThreadsProfileGivesNoWorkers) {
  root_.write(
      "THREADS", "DEFAULT",
      {{"PRIORITY LEVEL", "NORMAL"}, {"MAX SLEEP TIME", "0"}, {"EXIT AFTER EXCEPTION", "NO"}});
  writeTask("T1", "NULL");
  startApplication();
  EXPECT_EQ("", command(manager(), "COMPONENTS"));
  CountingTask& task = makeTask("T1");
  // With no workers, NULL is the one choice left for the thread name.
  EXPECT_NE(std::string::npos, command(task, "PARAMETERS").find("// 'NULL'\r\n"));
}

TEST_F(ThreadManagerTest, AddComponentStartsANewWorkerThatTasksCanUse) {
  writeThreads();
  writeTask("T1", "MAIN");
  startApplication();
  CountingTask& task = makeTask("T1");
  post();

  // The name is stored in upper case: fast becomes FAST, so adding FAST below counts as a
  // duplicate.
  EXPECT_EQ("OK", command(manager(), "ADD COMPONENT fast"));
  DCThread& fast = worker("FAST");
  EXPECT_TRUE(fast.isRunning());
  EXPECT_EQ(0u, fast.maxSleepTime());  // the defaults: nothing stored for FAST
  EXPECT_TRUE(waitUntil([&] { return fast.loopsCount() >= 2; }));

  EXPECT_NE(std::string::npos, command(task, "PARAMETERS").find("'NULL' 'FAST' 'MAIN' 'SLOW'"));
  EXPECT_EQ("OK", command(task, "MODIFY THREAD NAME=FAST"));
  EXPECT_EQ(&fast, task.owningThread());
  // Read after the move to FAST, so the slices that MAIN ran before it do not satisfy the wait.
  const int slices = task.slices.load();
  EXPECT_TRUE(waitUntil([&] { return task.slices.load() > slices; }));

  EXPECT_EQ("ERROR: Component name can not be empty or duplicated",
            command(manager(), "ADD COMPONENT FAST"));
  EXPECT_EQ("ERROR: invalid component name ../X", command(manager(), "ADD COMPONENT ../X"));
}

TEST_F(ThreadManagerTest, RemovingAWorkerDetachesItsTasks) {
  writeThreads();
  writeTask("T1", "MAIN");
  startApplication();
  CountingTask& task = makeTask("T1");
  post();
  ASSERT_TRUE(waitUntil([&] { return task.slices.load() >= 1; }));

  EXPECT_EQ("OK", command(manager(), "REMOVE COMPONENT MAIN"));
  EXPECT_EQ(nullptr, manager().thread("MAIN"));
  // The task belongs to the fixture and outlives its worker, so its pointer to MAIN must be
  // cleared.
  EXPECT_EQ(nullptr, task.owningThread());
  EXPECT_EQ("ERROR: component can not be removed",
            command(*application_, "REMOVE PERMANENTLY THREAD MANAGER"));
}

TEST_F(ThreadManagerTest, NeverRemovablePermanentlyAndCanAdd) {
  root_.write(
      "THREADS", "DEFAULT",
      {{"PRIORITY LEVEL", "NORMAL"}, {"MAX SLEEP TIME", "0"}, {"EXIT AFTER EXCEPTION", "NO"}});
  startApplication();
  EXPECT_FALSE(manager().canRemovePermanently());
  EXPECT_EQ("ADD", command(manager(), "PROPERTIES"));
}

TEST_F(ThreadManagerTest, InvalidStoredPriorityStopsTheStart) {
  writeThreads();
  root_.write("THREADS", "MAIN", {{"PRIORITY LEVEL", "normal"}});
  // Kept in application_ before initialize() throws, so TearDown() can still destroy the
  // half-started application.
  application_ = factory_.createApplication();
  try {
    application_->initialize();
    FAIL() << "an unknown priority level was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(
        "ERROR: Component MAIN Parameter PRIORITY LEVEL value normal is invalid: Parameter value "
        "is invalid",
        e.what());
  }
}

TEST_F(ThreadManagerTest, StopProcessingWakesEveryWorker) {
  writeThreads("3600000000");
  startApplication();
  post();
  // Once both counts are 1, the workers are in an hour-long sleep or about to enter it, so ending
  // soon takes a wake-up. SLOW has no value of its own and takes the 3600000000 microseconds from
  // DEFAULT.
  ASSERT_TRUE(waitUntil([&] {
    return worker("MAIN").loopsCount() == 1 && worker("SLOW").loopsCount() == 1;
  }));

  manager().stopProcessing();
  EXPECT_TRUE(manager().waitForThreads(5000));
  EXPECT_FALSE(worker("MAIN").isRunning());
  EXPECT_FALSE(worker("SLOW").isRunning());
}

TEST_F(ThreadManagerTest, DestroyingTheApplicationEndsTheWorkers) {
  writeThreads("3600000000");
  startApplication();
  post();
  DCThread* main = &worker("MAIN");
  ASSERT_TRUE(waitUntil([&] { return main->loopsCount() == 1; }));
  ASSERT_EQ(application_, DCApplication::instance());

  // A copy, since the map goes with the application while the children outlive it and are freed at
  // the end.
  const std::map<std::string, Application::DCComponent*> children = application_->components();
  delete application_;
  // Keeps TearDown() from handing on the deleted pointer.
  application_ = nullptr;
  // Gone before the destructor returned: nothing runs after the application.
  EXPECT_TRUE(main->waitForEnd(0));
  EXPECT_EQ(nullptr, DCApplication::instance());
  EXPECT_THROW(DCApplication::application(), std::logic_error);
  for (const auto& [name, child] : children) {
    // The child's own subtree goes first, then the child; main is no longer used by this point.
    Application::destroySubtree(*child);
    delete child;
  }
}

}  // namespace
