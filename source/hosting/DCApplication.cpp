#include "hosting/DCApplication.h"

#include <iostream>
#include <stdexcept>

#include "hosting/DCApplicationFactory.h"
#include "hosting/LocalConsole.h"
#include "platform/EventSemaphore.h"
#include "threads/ThreadManager.h"

namespace Application {

namespace {

// The process-wide application: written by constructors and destructors on the host's
// thread, read by tasks on their workers.
std::atomic<DCApplication*> theApplication{nullptr};

// How long the destructor waits, in all, for the workers' OS threads to end after
// asking them to stop. Sleeping workers wake at once; only a time slice that does not
// return keeps one longer, and it is then left behind.
constexpr std::uint32_t kWorkersEndMilliseconds = 2000;

}  // namespace

DCApplication::DCApplication(DCApplicationFactory& factory)
    : DCConfigurableComponent(KeyLocation("MAIN", "APPLICATION", ""), nullptr, "APPLICATION",
                              kVisible, kOperatorLevel),
      factory_(factory),
      initializationSemaphore_(std::make_unique<Tessam::EventSemaphore>()) {
  theApplication.store(this, std::memory_order_release);
  ErrorLog::install(this);
}

DCApplication::~DCApplication() {
  if (threadManager_ != nullptr) {
    // Instead of pausing blindly: every worker is woken and asked to stop, and the
    // process waits (briefly) until their threads are gone, so no task runs while the
    // rest of the program is torn down.
    threadManager_->stopProcessing();
    threadManager_->waitForThreads(kWorkersEndMilliseconds);
  }
  if (ErrorLog::current() == this) ErrorLog::install(nullptr);
  DCApplication* self = this;
  theApplication.compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
}

DCApplication& DCApplication::application() {
  DCApplication* application = instance();
  if (application == nullptr) {
    throw std::logic_error("no application exists");
  }
  return *application;
}

DCApplication* DCApplication::instance() { return theApplication.load(std::memory_order_acquire); }

bool DCApplication::isLoggingEnabled() const {
  return loggingEnabled_.load(std::memory_order_acquire);
}

DCApplication& DCApplication::setLoggingEnabled(bool enabled) {
  loggingEnabled_.store(enabled, std::memory_order_release);
  return *this;
}

void DCApplication::logError(std::uint32_t, const std::string&) {
  if (!isLoggingEnabled() || logFile_ == nullptr) return;
  // The log file's own logError (level filter, writing) is called here once the log
  // file exists; until then nothing is written anywhere.
}

DCApplication& DCApplication::postInitializationSemaphore() {
  initializationSemaphore_->post();
  return *this;
}

DCApplication& DCApplication::initialize() {
  // Step 2 of the start-up order; the log file (step 1) and the steps after the thread
  // manager come with their components.
  threadManager_ = factory_.createThreadManager();
  if (threadManager_ == nullptr) {
    throw std::runtime_error("cannot create the thread manager");
  }
  try {
    threadManager_->initialize();
  } catch (...) {
    // Registered anyway: workers it has started are stopped with the application.
    addComponent(threadManager_, false);
    throw;
  }
  addComponent(threadManager_, false);

  DCConfigurableComponent::initialize();
  return *this;
}

void DCApplication::initializationFailed(const std::string&) {}

DCApplication& DCApplication::initializeSystems() { return *this; }

DCApplication& DCApplication::commandPrompt() {
  LocalConsole::run(*this, std::cin, std::cerr);
  return *this;
}

std::string DCApplication::type() const { return "DCApplication"; }

bool DCApplication::isType(const std::string& name) const {
  return name == "DCApplication" || DCConfigurableComponent::isType(name);
}

std::string DCApplication::processInput(const std::string& command, std::uint32_t accessLevel,
                                        const std::string& userName) {
  return DCConfigurableComponent::processInput(command, accessLevel, userName);
}

DCApplication& DCApplication::parameterModified(DCParameter&) { return *this; }

}  // namespace Application
