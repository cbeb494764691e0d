/*
 * Checks how a task follows its THREAD NAME: moving between workers, detaching with NULL,
 * surviving a rename and being removed while its worker runs. Most tests begin with startTask(),
 * change the task by a command and then compare its worker, the stored setting and the replies.
 * Because slices run on another thread, the tests wait for slice or loop counters to advance and
 * do not rely on a bare sleep.
 */
#include "threads/DCTask.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "ThreadsFixture.h"
#include "components/DCParameter.h"
#include "configuration/Configuration.h"

namespace {

using namespace threadstest;
using Application::Configuration;
using Application::DCThread;
using Application::KeyLocation;

class DCTaskTest : public ApplicationTest {
 protected:
  // MAIN and SLOW; the task T1 of HOLDER on MAIN, running.
  CountingTask& startTask() {
    // The settings must be written before the start and before makeTask(), which read them; post()
    // comes last, once the task is in place.
    writeThreads();
    writeTask("T1", "MAIN");
    startApplication();
    CountingTask& task = makeTask("T1", &holder_);
    holder_.addComponent(&task, true);
    post();
    // EXPECT and not ASSERT: a function that returns a value cannot use the fatal form, which
    // returns without one.
    EXPECT_TRUE(waitUntil([&] { return task.slices.load() >= 1; }));
    return task;
  }
  // Reads the configuration and not the parameter, so a test sees whether a change was also
  // stored.
  std::string storedThreadName(const std::string& task) {
    return Configuration::config().keyValue(KeyLocation("TASKS", task, "THREAD NAME"));
  }
};

TEST_F(DCTaskTest, ThreadNameMovesTheTaskAndLogsIt) {
  CountingTask& task = startTask();
  CapturingLog& log = capture();

  EXPECT_EQ("OK", command(task, "MODIFY THREAD NAME=SLOW"));
  EXPECT_EQ(&worker("SLOW"), task.owningThread());
  EXPECT_EQ("", command(worker("MAIN"), "TASKS"));
  EXPECT_EQ("T1\r\n", command(worker("SLOW"), "TASKS"));
  EXPECT_EQ(1u, log.count(50, "T1:Thread SLOW will be used"));
  EXPECT_EQ("SLOW", storedThreadName("T1"));

  // Counted after the move, when MAIN lists no task any more, so further slices show that SLOW has
  // taken over.
  const int slices = task.slices.load();
  EXPECT_TRUE(waitUntil([&] { return task.slices.load() > slices; }));
  // The same worker again: nothing happens, nothing is logged.
  EXPECT_EQ("OK", command(task, "CHANGE THREAD NAME=SLOW"));
  // The size covers both commands: the one line from the real move is still the whole log.
  EXPECT_EQ(1u, log.size());
}

TEST_F(DCTaskTest, UnknownThreadNameIsRefused) {
  CountingTask& task = startTask();
  EXPECT_EQ("ERROR: 'THREAD NAME' new value FAST is invalid :non existing thread name specified",
            command(task, "MODIFY THREAD NAME=FAST"));
  EXPECT_EQ(&worker("MAIN"), task.owningThread());
  EXPECT_EQ("MAIN", storedThreadName("T1"));
  // A value that passed no check (a worker gone meanwhile) is refused when applied.
  Application::DCParameter& threadName = *task.parameter("THREAD NAME");
  // Done by hand in place of the command: the value is set first, and parameterModified() then
  // looks for the worker and throws.
  threadName.changeValue("GONE");
  try {
    task.parameterModified(threadName);
    FAIL() << "an unknown worker was accepted";
  } catch (const std::logic_error& e) {
    EXPECT_STREQ("Thread can not be found in ThreadManager.", e.what());
  }
  // The failed change must leave the task on the worker it had.
  EXPECT_EQ(&worker("MAIN"), task.owningThread());
  // Worker names are upper case; the choices are compared exactly.
  EXPECT_EQ("ERROR: 'THREAD NAME' new value main is invalid :Parameter value is invalid",
            command(task, "CHECK THREAD NAME=main"));
}

TEST_F(DCTaskTest, NullThreadNameDetachesTheTask) {
  CountingTask& task = startTask();
  DCThread& main = worker("MAIN");
  EXPECT_EQ("OK", command(task, "CHANGE THREAD NAME=NULL"));
  EXPECT_EQ(nullptr, task.owningThread());
  EXPECT_EQ(0u, main.numberOfTasks());

  // Read after the command has returned, so the equality below also demands that no slice was
  // still under way on MAIN.
  const int slices = task.slices.load();
  const std::uint32_t loops = main.loopsCount();
  // Five more passes prove that the worker had its chances; an unchanged slice count alone could
  // mean a stalled worker.
  ASSERT_TRUE(waitUntil([&] { return main.loopsCount() >= loops + 5; }));
  EXPECT_EQ(slices, task.slices.load());
  EXPECT_EQ("OK", command(task, "CHANGE THREAD NAME=MAIN"));
  EXPECT_TRUE(waitUntil([&] { return task.slices.load() > slices; }));
}

TEST_F(DCTaskTest, RenameKeepsTheTaskOnItsWorkerUnderItsNewFullName) {
  CountingTask& task = startTask();
  DCThread& main = worker("MAIN");
  EXPECT_EQ("Component renamed", command(holder_, "RENAME T1 T2"));

  // The worker finds a task by owner and own name, "HOLDER:T2", while its TASKS listing gives just
  // "T2".
  EXPECT_EQ(&task, main.task("HOLDER:T2"));
  EXPECT_EQ(nullptr, main.task("HOLDER:T1"));
  EXPECT_EQ("T2\r\n", command(main, "TASKS"));
  // The rename carries over to the configuration: the section now exists under T2.
  EXPECT_TRUE(Configuration::config().hasApplication(KeyLocation("TASKS", "T2", "")));
  const int slices = task.slices.load();
  EXPECT_TRUE(waitUntil([&] { return task.slices.load() > slices; }));
}

// A task whose own destructor does not detach it: only the removal's prepareToDestroy()
// keeps the worker away from the half-destroyed object.
class PlainTask : public Application::DCTask {
 public:
  PlainTask(Application::DCObject* owner, std::atomic<int>& slices)
      : DCTask(KeyLocation("TASKS", "T1", ""), owner, "T1"), slices_(slices) {}
  PlainTask& timeSlice() override {
    slices_.fetch_add(1);
    return *this;
  }

 private:
  // The counter belongs to the test, which still reads it after the task has been destroyed.
  std::atomic<int>& slices_;
};

TEST_F(DCTaskTest, RemovingTheComponentDetachesItBeforeItIsDestroyed) {
  writeThreads();
  writeTask("T1", "MAIN");
  startApplication();
  std::atomic<int> slices{0};
  // Not deleted here: the removal command below ends the life of the object, which is why a plain
  // pointer is enough.
  auto* task = new PlainTask(&holder_, slices);
  task->initialize();
  holder_.addComponent(task, true);
  post();
  ASSERT_TRUE(waitUntil([&] { return slices.load() >= 3; }));

  EXPECT_EQ("OK", command(holder_, "REMOVE COMPONENT T1"));
  EXPECT_EQ(0u, worker("MAIN").numberOfTasks());
  // From here the object is gone. Three further passes with the counter unchanged show that the
  // worker no longer calls it.
  const int after = slices.load();
  const std::uint32_t loops = worker("MAIN").loopsCount();
  ASSERT_TRUE(waitUntil([&] { return worker("MAIN").loopsCount() >= loops + 3; }));
  EXPECT_EQ(after, slices.load());
}

TEST_F(DCTaskTest, PriorityZeroRunsOnEveryPass) {
  CountingTask& task = startTask();
  EXPECT_EQ("OK", command(task, "MODIFY TASK PRIORITY=0"));
  EXPECT_EQ(0u, task.currentTimeSlice());
  task.setPriority(7);
  // The worker may be counting at the same time, so a range is checked and not a value: 0 to 6
  // pass, 7 fails.
  EXPECT_LT(task.currentTimeSlice(), 7u);
}

TEST_F(DCTaskTest, ThreadNameOffersNullAndTheWorkers) {
  CountingTask& task = startTask();
  const std::string listing = command(task, "PARAMETERS");
  EXPECT_NE(std::string::npos, listing.find("THREAD NAME = MAIN //Specifies on which thread to "
                                            "run from ThreadManager// 'NULL' 'MAIN' 'SLOW'\r\n"))
      << listing;
}

TEST_F(DCTaskTest, WithoutAnApplicationOnlyNullIsAThreadName) {
  // No application is started in this test, so there are no workers to name; T1 asks for none and
  // T2 for one that cannot be found.
  writeTask("T1", "NULL");
  writeTask("T2", "MAIN");
  CountingTask& task = makeTask("T1");
  EXPECT_EQ(nullptr, task.owningThread());
  // The text sought ends the line right after 'NULL', so a further choice would break the match.
  EXPECT_NE(std::string::npos, command(task, "PARAMETERS").find("// 'NULL'\r\n"));
  EXPECT_EQ("ERROR: 'THREAD NAME' new value MAIN is invalid :non existing thread name specified",
            command(task, "MODIFY THREAD NAME=MAIN"));

  // The constructor stands outside the try: the stored name is judged in initialize(), and the
  // message there names the component, the parameter and the value.
  CountingTask other(nullptr, "T2");
  try {
    other.initialize();
    FAIL() << "a stored worker name without a thread manager was accepted";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ("ERROR: Component T2 Parameter THREAD NAME value MAIN is invalid: "
                 "non existing thread name specified",
                 e.what());
  }
  EXPECT_EQ(nullptr, other.owningThread());
}

}  // namespace
