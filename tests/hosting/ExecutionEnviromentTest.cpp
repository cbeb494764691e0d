/*
 * Checks that the execution environment applies its affinity mask to the whole process, by reading
 * back the masks of the running threads. A test calls start(), which writes the settings file and
 * initialises a separate component owned by the fixture's application, and then compares masks,
 * log lines or properties. The affinity is shared by the whole process, so SetUp saves it and
 * TearDown restores it; otherwise a later test would inherit the last mask.
 */
#include "hosting/ExecutionEnviroment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "components/DCParameter.h"
#include "hosting/DCApplication.h"
#include "hosting/DCApplicationFactory.h"
#include "platform/Process.h"
#include "support/CapturingLog.h"
#include "support/ConfigurationRoot.h"
#include "support/Files.h"

namespace {

using Application::DCApplication;
using Application::DCApplicationFactory;
using Application::ExecutionEnviroment;
using Application::KeyLocation;
using support::ConfigurationRoot;
using support::ScopedCapture;

constexpr const char* kMask = "PROCESS AFFINITY MASK";

// Every thread of the process runs on exactly the processors of the mask.
::testing::AssertionResult allThreadsOn(std::uint64_t mask) {
  for (const auto& [id, threadMask] : Tessam::threadAffinities()) {
    if (threadMask != mask) {
      return ::testing::AssertionFailure()
             << "thread " << id << " has mask " << threadMask << ", not " << mask;
    }
  }
  return ::testing::AssertionSuccess();
}

// A thread that exists before the mask is applied and waits until it is let go.
class WaitingThread {
 public:
  WaitingThread()
      : thread_([this] {
          std::unique_lock lock(lock_);
          // The predicate also covers a release that comes before this thread first waits: done_
          // is then already true and the wait returns at once.
          released_.wait(lock, [this] { return done_; });
        }) {}
  ~WaitingThread() {
    {
      // Changing done_ under the lock keeps the change from falling between the thread's check and
      // its sleep, where the notification would be lost.
      std::lock_guard guard(lock_);
      done_ = true;
    }
    released_.notify_all();
    thread_.join();
  }

 private:
  std::mutex lock_;  // guards done_
  std::condition_variable released_;
  bool done_ = false;
  // Declared last because members are built in order of declaration: the thread uses the mutex,
  // the condition and the flag as soon as it runs.
  std::thread thread_;
};

class ExecutionEnviromentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The main thread has the lowest id; its mask is the process's starting mask.
    original_ = Tessam::threadAffinities().begin()->second;
    application_.reset(factory_.createApplication());
  }

  void TearDown() override {
    // The environment goes first, since it was constructed with a pointer to the application.
    environment_.reset();
    application_.reset();
    // Other tests of this process run on every processor again.
    Tessam::setProcessAffinity(original_);
  }

  ExecutionEnviroment& start(const char* mask) {
    std::vector<std::pair<std::string, std::string>> keys = {{"THREAD NAME", "NULL"},
                                                             {"OPERATIONAL", "NO"}};
    // A null mask leaves the key out of the file, so the test sees the parameter's default; "0"
    // stores the same value explicitly.
    if (mask != nullptr) keys.emplace_back(kMask, mask);
    root_.write("MAIN", "EXECUTION ENVIROMENT", keys);
    environment_ = std::make_unique<ExecutionEnviroment>(
        KeyLocation("MAIN", "EXECUTION ENVIROMENT", ""), application_.get());
    environment_->initialize();
    return *environment_;
  }

  // Bit n stands for processor n, so bit 0 tells whether mask 1 can be applied at all.
  bool cpu0Allowed() const { return (original_ & 1U) != 0; }

  ConfigurationRoot root_;
  DCApplicationFactory factory_;
  std::unique_ptr<DCApplication> application_;
  std::unique_ptr<ExecutionEnviroment> environment_;
  std::uint64_t original_ = 0;
};

TEST_F(ExecutionEnviromentTest, MaskZeroKeepsTheAffinityAndLogsNothing) {
  ScopedCapture capture;
  ExecutionEnviroment& environment = start(nullptr);  // the default, 0

  EXPECT_EQ(0u, environment.affinityMask());
  EXPECT_TRUE(capture.log().lines().empty());
  EXPECT_TRUE(allThreadsOn(original_));
  const Application::DCParameter* mask = environment.parameter(kMask);
  ASSERT_NE(nullptr, mask);
  EXPECT_EQ("0", mask->value());
  EXPECT_EQ("Specifies process affinity mask", mask->comment());
  EXPECT_EQ(Application::DCParameter::kInstallerChangeable,
            mask->properties() & Application::DCParameter::kInstallerChangeable);
}

TEST_F(ExecutionEnviromentTest, MaskOneMovesEveryThreadToProcessorZero) {
  if (!cpu0Allowed()) GTEST_SKIP() << "processor 0 is not available to this process";
  ScopedCapture capture;
  // Started before the mask changes, so that a change made to the calling thread alone would be
  // noticed.
  WaitingThread before;

  start("1");

  EXPECT_TRUE(allThreadsOn(1));
  EXPECT_EQ(1u, capture.log().count(20, "EXECUTION ENVIROMENT:Process afinity changed to 1"));
  // A thread started now inherits the mask.
  std::uint64_t inherited = 0;
  std::thread later([&inherited] {
    // The masks are joined by OR, so the result is 1 only if no thread, this new one included, may
    // run on another processor.
    for (const auto& [id, mask] : Tessam::threadAffinities()) inherited |= mask;
  });
  later.join();
  EXPECT_EQ(1u, inherited);
}

TEST_F(ExecutionEnviromentTest, MaskOfMissingProcessorsIsRefusedAndLogged) {
  const unsigned processors = Tessam::processorCount();
  // Shifting a 32-bit value by 32 or more is undefined, so the test must stop before the shift
  // below.
  if (processors >= 32) GTEST_SKIP() << "no 32-bit mask names a missing processor here";
  ScopedCapture capture;
  // The lowest bit beyond the existing processors: with 8 of them, numbered 0 to 7, this is 1 << 8
  // = 256.
  const std::uint32_t impossible = 1U << processors;

  ExecutionEnviroment& environment = start(std::to_string(impossible).c_str());

  EXPECT_TRUE(allThreadsOn(original_));
  EXPECT_EQ(1u, capture.log().count(20, "EXECUTION ENVIROMENT:Process afinity not changed " +
                                            std::to_string(EINVAL)));
  EXPECT_EQ(impossible, environment.affinityMask());  // the refused value stays
}

TEST_F(ExecutionEnviromentTest, ChangingTheMaskAppliesItAtOnce) {
  if (!cpu0Allowed()) GTEST_SKIP() << "processor 0 is not available to this process";
  ScopedCapture capture;
  ExecutionEnviroment& environment = start("0");

  ASSERT_EQ("OK", environment.modifyParameter(kMask, "1", true));
  EXPECT_TRUE(allThreadsOn(1));
  // The starting mask is cut to 32 bits, so on a machine with 40 processors only the first 32 come
  // back here. TearDown restores the full mask.
  ASSERT_EQ("OK", environment.modifyParameter(kMask, std::to_string(original_ & 0xFFFFFFFFU),
                                              false));
  EXPECT_TRUE(allThreadsOn(original_ & 0xFFFFFFFFU));
  EXPECT_EQ(1u, capture.log().count(20, "EXECUTION ENVIROMENT:Process afinity changed to 1"));
  // The changed value must also reach the settings file and not just the running process.
  EXPECT_NE(std::string::npos,
            support::readFile(root_.file("MAIN/EXECUTION ENVIROMENT"))
                .find("PROCESS AFFINITY MASK = " + std::to_string(original_ & 0xFFFFFFFFU)));
}

TEST_F(ExecutionEnviromentTest, IsAnUnremovableTaskWithoutWork) {
  ExecutionEnviroment& environment = start("0");
  EXPECT_EQ("EXECUTION ENVIROMENT", environment.name());
  EXPECT_EQ("ExecutionEnviroment", environment.type());
  EXPECT_TRUE(environment.isType("DCTask"));
  EXPECT_EQ(20u, environment.visibilityLevel());
  EXPECT_FALSE(environment.isAutoDeleteTask());
  EXPECT_FALSE(environment.canRemovePermanently());
  EXPECT_THROW(environment.removePermanently(), std::runtime_error);
  // A time slice returns the environment itself.
  EXPECT_EQ(&environment, &environment.timeSlice());
}

}  // namespace
