#include "hosting/DCApplication.h"

#include <exception>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "hosting/DCApplicationFactory.h"
#include "hosting/ExecutionEnviroment.h"
#include "hosting/LocalConsole.h"
#include "hosting/SystemCollection.h"
#include "logging/ErrorManager.h"
#include "logging/LogFile.h"
#include "platform/DirectoryCursor.h"
#include "platform/EventSemaphore.h"
#include "platform/Files.h"
#include "platform/Modules.h"
#include "platform/Process.h"
#include "platform/Strings.h"
#include "platform/TimeStamp.h"
#include "purging/PurgerManager.h"
#include "remote/SecuritySystem.h"
#include "remote/TelnetDaemon.h"
#include "statistics/DCStatistics.h"
#include "statistics/StatisticsManager.h"
#include "threads/DCThread.h"
#include "threads/ThreadManager.h"

namespace Application {

namespace {

// The process-wide application: written by constructors and destructors on the host's
// thread, read by tasks on their workers.
std::atomic<DCApplication*> theApplication{nullptr};

// How long the destructor waits, in all, for the workers' OS threads to end after
// asking them to stop, before it logs the time slices that hold them up. Sleeping
// workers wake at once, and slices that look at their stop request end promptly.
constexpr std::uint32_t kWorkersGraceMilliseconds = 2000;
// How often a slice that still holds up the shutdown is logged again.
constexpr std::uint32_t kStillRunningReportMilliseconds = 60000;

// Logs the slice that keeps the worker from ending, as the worker's own line
// ("MAIN:task ..."). A log that fails is ignored: the wait goes on all the same.
void reportStillRunning(const DCThread& worker) noexcept {
  try {
    ErrorLog* log = ErrorLog::current();
    if (log == nullptr || !log->isLoggingEnabled()) return;
    const std::string task = worker.runningTaskName();
    log->logError(kExceptionLevel, worker.name() + ":" +
                          (task.empty() ? std::string("still running at shutdown, waiting")
                                        : "task " + task + " still running at shutdown, waiting"));
  } catch (...) {
  }
}

// Waits without end for every worker that has not ended within the grace period. Memory
// freed under a running slice would be used after its release, so the wait has no
// limit; instead the slice is named in the log when the grace ends and every minute
// after, which shows a hung shutdown for what it is.
void awaitWorkersAfterGrace(ThreadManager& manager) {
  for (const ComponentRef& component : manager.pinnedComponents()) {
    auto* worker = dynamic_cast<DCThread*>(component.get());
    if (worker == nullptr || worker->waitForEnd(0)) continue;
    do {
      reportStillRunning(*worker);
    } while (!worker->waitForEnd(kStillRunningReportMilliseconds));
  }
}

constexpr std::string_view kProductVersion = "PRODUCT VERSION";
constexpr std::string_view kVersions = "VERSIONS";
constexpr std::string_view kDirs = "DIRS ";
constexpr std::string_view kFiles = "FILES ";

using Tessam::startsWith;

// Error managers and statistics managers lie in layers below this one; they make their
// statistics manager and statistics through these, with the factory of the process-wide
// application (whichever application exists when they are called).
void installCreators() {
  ErrorManager::setStatisticsManagerCreator(
      [](const KeyLocation& location, DCObject* owner) -> DCComponent* {
        DCApplication* application = DCApplication::instance();
        if (application == nullptr) return nullptr;
        return application->applicationFactory().createStatisticsManager(location, owner);
      });
  StatisticsManager::setStatisticsCreator(
      [](const KeyLocation& location, DCObject* owner, const char* name) -> DCStatistics* {
        DCApplication* application = DCApplication::instance();
        if (application == nullptr) return nullptr;
        return application->applicationFactory().createStatistics(location, owner, name);
      });
}

// Whether a subdirectory cursor over the directory finds at least one subdirectory. A
// directory that cannot be read finds none.
bool hasSubdirectories(const std::string& directory) {
  try {
    Tessam::DirectoryCursor cursor(directory, "*", Tessam::DirectoryCursor::Kind::Directories);
    return cursor.first();
  } catch (const std::exception&) {
    return false;
  }
}

// "PRODUCT VERSION": the product version of the main executable (the first module the
// finder gives); empty when there is none.
std::string productVersion() {
  const std::vector<std::string> modules = Tessam::loadedModules();
  if (modules.empty()) return std::string();
  return Tessam::moduleVersion(modules.front()).productVersion;
}

// "VERSIONS": per module, its path (in double quotes when it holds blanks), its file
// version, size and last-write time; entries separated by line feeds.
std::string versions() {
  std::string reply;
  for (const std::string& path : Tessam::loadedModules()) {
    if (!reply.empty()) reply += '\n';
    if (Tessam::wordCount(path) > 1) {
      reply += '"' + path + "\" ";
    } else {
      reply += path + ' ';
    }
    // A module file replaced or removed since it was loaded still gets its entry.
    std::uint64_t size = 0;
    std::string written;
    try {
      size = Tessam::fileSize(path);
      written = Tessam::lastWriteTime(path).format("%Y%m%d %H%M%S");
    } catch (const std::exception&) {
    }
    reply += Tessam::moduleVersion(path).fileVersion + ' ' + std::to_string(size) + ' ' +
             written;
  }
  return reply;
}

// "DIRS NULL": each drive root, "*", whether it has subdirectories, a line feed.
std::string driveListing() {
  const std::vector<std::string> drives = Tessam::logicalDrives();
  if (drives.empty()) return "\n";
  std::string reply;
  for (const std::string& root : drives) {
    reply += root + '*' + (hasSubdirectories(root) ? '1' : '0') + '\n';
  }
  return reply;
}

// "DIRS <directory>": each subdirectory's name, "*", whether it has subdirectories, a
// line feed. Empty when the directory cannot be read.
std::string directoryListing(const std::string& directory) {
  std::string reply;
  try {
    Tessam::DirectoryCursor cursor(directory, "*", Tessam::DirectoryCursor::Kind::Directories);
    for (bool valid = cursor.first(); valid; valid = cursor.next()) {
      reply += cursor.name() + '*' + (hasSubdirectories(cursor.fullName()) ? '1' : '0') + '\n';
    }
  } catch (const std::exception&) {
    return std::string();
  }
  return reply;
}

// "FILES <directory>": each plain file's name and a line feed. Empty when the directory
// cannot be read.
std::string fileListing(const std::string& directory) {
  std::string reply;
  try {
    Tessam::DirectoryCursor cursor(directory, "*", Tessam::DirectoryCursor::Kind::Files);
    for (bool valid = cursor.first(); valid; valid = cursor.next()) {
      reply += cursor.name() + '\n';
    }
  } catch (const std::exception&) {
    return std::string();
  }
  return reply;
}

}  // namespace

DCApplication::DCApplication(DCApplicationFactory& factory)
    : DCConfigurableComponent(KeyLocation("MAIN", "APPLICATION", ""), nullptr, "APPLICATION",
                              kVisible, kOperatorLevel),
      factory_(factory),
      initializationSemaphore_(std::make_unique<Tessam::EventSemaphore>()) {
  theApplication.store(this, std::memory_order_release);
  ErrorLog::install(this);
  static std::once_flag creatorsInstalled;
  std::call_once(creatorsInstalled, installCreators);
}

DCApplication::~DCApplication() {
  // The telnet daemon's workers are its own, not the thread manager's, and may still wait
  // for the initialisation semaphore, which goes with this object before the tree does.
  // Looked up: a teardown may have removed it already.
  if (auto* daemon = dynamic_cast<TelnetDaemon*>(component(TelnetDaemon::kName))) {
    try {
      daemon->stopListening();
    } catch (...) {
      // A destructor reports nothing.
    }
  }
  if (threadManager_ != nullptr) {
    // Instead of pausing blindly: every worker asks its tasks to stop and is woken, and
    // the application goes only once their threads are gone, so that no time slice runs
    // while it, the tree and the configuration store are torn down.
    try {
      threadManager_->stopProcessing();
      if (!threadManager_->waitForThreads(kWorkersGraceMilliseconds)) {
        awaitWorkersAfterGrace(*threadManager_);
      }
    } catch (...) {
      // Only pinning the workers allocates; a destructor reports nothing.
    }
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

void DCApplication::logError(std::uint32_t code, const std::string& text) {
  // The log file enables logging once it has initialised and disables it when it goes.
  if (!isLoggingEnabled() || logFile_ == nullptr) return;
  logFile_->logError(code, text);
}

DCApplication& DCApplication::startStandardComponent(DCComponent& component) {
  // The application keeps pointers to its standard components: no command removes or
  // renames them.
  component.markStandard();
  // Registered even when it fails: what it has started, such as workers, is then stopped
  // with the application.
  initializeAndAdd(component);
  return *this;
}

DCApplication& DCApplication::postInitializationSemaphore() {
  initializationSemaphore_->post();
  return *this;
}

DCApplication& DCApplication::initialize() {
  // 1. The log file first: the components after it log while they initialise.
  logFile_ = requiredComponent(factory_.createLogFile(), "log file");
  // The log file may outlive this application (a test destroying it alone): then the
  // switch finds another application, or none, and leaves it alone.
  logFile_->setLoggingSwitch([self = this](bool enabled) {
    if (instance() == self) self->setLoggingEnabled(enabled);
  });
  startStandardComponent(*logFile_);

  // 2. The thread manager before every task: a task finds its worker through it. Its
  // workers start now and wait for the initialisation semaphore.
  threadManager_ = requiredComponent(factory_.createThreadManager(), "thread manager");
  threadManager_->setStartSignal(initializationSemaphore_.get());
  ThreadManager::install(threadManager_);
  startStandardComponent(*threadManager_);

  // 3. The error manager, when the factory supplies one; it makes the statistics manager.
  errorManager_ = factory_.createErrorManager(KeyLocation("MAIN", "ERROR MANAGER", ""), this);
  if (errorManager_ != nullptr) startStandardComponent(*errorManager_);

  // 4. The telnet daemon, when the factory supplies one. It listens from now on, but its
  // workers wait for the initialisation semaphore: no client is served before start-up
  // is complete, the security system included.
  telnetDaemon_ = factory_.createTelnetDaemon();
  if (telnetDaemon_ != nullptr) {
    telnetDaemon_->setStartSignal(initializationSemaphore_.get());
    startStandardComponent(*telnetDaemon_);
  }

  // 5. The purger manager, when the factory supplies one. It builds its purgers through
  // the factory, so a product's kind of purger is made wherever it makes one.
  purgerManager_ = factory_.createPurgerManager();
  if (purgerManager_ != nullptr) {
    purgerManager_->setPurgerCreator(
        [&factory = factory_](const std::string& purgerType, const KeyLocation& location,
                              DCObject* owner, const char* name) {
          return factory.createPurger(purgerType, location, owner, name);
        });
    startStandardComponent(*purgerManager_);
  }

  // 6. The security system, when the factory supplies one; without it telnet lines run
  // at level 0 and no session key is valid.
  securitySystem_ = factory_.createSecuritySystem();
  if (securitySystem_ != nullptr) startStandardComponent(*securitySystem_);

  // 7. The execution environment: registered, not kept in a field.
  startStandardComponent(*requiredComponent(
      factory_.createExecutionEnviroment(KeyLocation("MAIN", "EXECUTION ENVIROMENT", "")),
      "execution environment"));

  // 8. The systems, when the factory supplies a collection.
  initializeSystems();

  // 9. The application's own configurable initialisation.
  DCConfigurableComponent::initialize();
  return *this;
}

void DCApplication::initializationFailed(const std::string&) {}

DCApplication& DCApplication::initializeSystems() {
  SystemCollection* systems = factory_.createSystemCollection(KeyLocation());
  if (systems == nullptr) {
    return *this;  // the application then has no systems
  }
  systems->setTopLevel();
  systems_ = systems;
  startStandardComponent(*systems);
  return *this;
}

DCApplication& DCApplication::commandPrompt() {
  LocalConsole::run(*this, std::cin, std::cerr);
  return *this;
}

std::string DCApplication::type() const { return "DCApplication"; }

bool DCApplication::isType(const std::string& name) const {
  return name == "DCApplication" || DCConfigurableComponent::isType(name);
}

std::vector<DCComponent::CommandEntry> DCApplication::commandEntries() const {
  return withOwnCommands(
      DCConfigurableComponent::commandEntries(),
      {
          {std::string(kProductVersion), 0, "PRODUCT VERSION", "PRODUCT VERSION",
           "the product version of the program"},
          {std::string(kVersions), 0, "VERSIONS", "VERSIONS",
           "every module loaded: path, file version, size and time of the file on each line"},
          {"DIRS", kOperatorLevel, "DIRS <directory> | DIRS NULL", "DIRS /var/log",
           "the subdirectories of a directory, each with *1 when it has subdirectories of its "
           "own and *0 when not; NULL lists the drives (here the root /)"},
          {"FILES", kOperatorLevel, "FILES <directory>", "FILES /var/log",
           "the names of the files of a directory, one a line"},
      });
}

std::string DCApplication::processInput(const std::string& command, std::uint32_t accessLevel,
                                        const std::string& userName) {
  // Every line from the console and the connections comes in here: an oversized one is
  // refused before any of it is looked at.
  if (command.size() > kMaxCommandLength) {
    return kCommandTooLongReply;
  }
  if (isNotLastComponent(command)) {
    return DCConfigurableComponent::processInput(command, accessLevel, userName);
  }
  const std::string line = Tessam::toUpper(command);
  // Anything after the command word is ignored for the first two.
  if (startsWith(line, kProductVersion)) {
    return productVersion();
  }
  if (startsWith(line, kVersions)) {
    return versions();
  }
  // Paths keep the case in which they were typed (file names are case-sensitive here),
  // so the listings take their argument from the line as received.
  if (startsWith(line, kDirs)) {
    if (accessLevel < kOperatorLevel) return kOperatorOnlyReply;
    const std::string argument = Tessam::stripLeading(command.substr(kDirs.size()));
    if (startsWith(Tessam::toUpper(argument), "NULL")) {
      return driveListing();
    }
    return directoryListing(argument);
  }
  if (startsWith(line, kFiles)) {
    if (accessLevel < kOperatorLevel) return kOperatorOnlyReply;
    return fileListing(Tessam::stripLeading(command.substr(kFiles.size())));
  }
  return DCConfigurableComponent::processInput(command, accessLevel, userName);
}

DCApplication& DCApplication::parameterModified(DCParameter&) { return *this; }

}  // namespace Application
