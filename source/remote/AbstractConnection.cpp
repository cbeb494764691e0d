#include "remote/AbstractConnection.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "platform/Strings.h"
#include "platform/TcpConnection.h"
#include "remote/BlockingTaskThread.h"
#include "threads/DCThread.h"

namespace Application {

namespace {

// Connections from the local computer are always accepted.
constexpr const char* kLocalPattern = "127.0.0.1*";

}  // namespace

AbstractConnection::AbstractConnection(const KeyLocation& location, DCObject* owner,
                                       const std::string& name,
                                       std::unique_ptr<Pennock::TcpConnection> connection)
    : DCTask(location, owner, name, false, kVisible, kOperatorLevel),
      connection_(std::move(connection)),
      peer_(connection_ != nullptr ? connection_->asString() : std::string()) {
  if (connection_ == nullptr) broken_.store(true, std::memory_order_release);
}

AbstractConnection::~AbstractConnection() {
  try {
    stopServing();
  } catch (...) {
    // A destructor reports nothing; the worker's own destructor has waited for it.
  }
  broken();
}

AbstractConnection& AbstractConnection::initialize() {
  DCTask::initialize();
  if (!Tessam::wildcardMatch(sourcePattern_ + "*", peer_) &&
      !Tessam::wildcardMatch(kLocalPattern, peer_)) {
    logSysError(kExceptionLevel, "Connection attempt from unauthorized IP address %s",
                peer_.c_str());
    broken();  // nothing is sent to the peer
    return *this;
  }
  auto worker = std::make_unique<DCThread>(keyLocation(), this, name() + " READING THREAD");
  worker->addTask(this);
  worker->setThread(std::make_unique<BlockingTaskThread>([this] { shutdown(); }));
  // Registered before it starts, so that whatever fails from here on, the worker goes
  // with the connection (stopServing); standard, since the connection keeps a pointer.
  worker->markStandard();
  readingWorker_ = worker.get();
  addComponent(worker.release(), false);
  readingWorker_->start(startSignal_);
  readingWorker_->initialize();
  return *this;
}

AbstractConnection& AbstractConnection::timeSlice() {
  if (isBroken()) {
    endReadingLoop();
    return *this;
  }
  // Read before anything ends the loop: ending it asks this task to stop too.
  const auto finish = [this] {
    const bool stopping = isStopRequested();
    broken();
    endReadingLoop();
    return stopping;
  };
  try {
    read();
  } catch (const std::exception& error) {
    // Stopped from outside (the daemon going, the application ending): a read or write
    // cut short is no fault of the client's.
    if (finish()) return *this;
    throw std::runtime_error(error.what());
  } catch (...) {
    if (finish()) return *this;
    throw std::runtime_error("AbstractConnection::timeSlice(): Unknown exception");
  }
  finish();
  return *this;
}

std::string AbstractConnection::type() const { return "AbstractConnection"; }

bool AbstractConnection::isType(const std::string& name) const {
  return name == "AbstractConnection" || DCTask::isType(name);
}

AbstractConnection& AbstractConnection::broken() {
  std::unique_ptr<Pennock::TcpConnection> gone;
  {
    std::lock_guard<std::mutex> guard(connectionLock_);
    gone = std::move(connection_);
    broken_.store(true, std::memory_order_release);
  }
  if (gone != nullptr) {
    try {
      gone->close();
    } catch (...) {
      // Closing reports nothing that could be acted on; the descriptor is gone anyway.
    }
  }
  return *this;
}

AbstractConnection& AbstractConnection::setSourceIPTemplate(const std::string& pattern) {
  sourcePattern_ = pattern;
  return *this;
}

AbstractConnection& AbstractConnection::setStartSignal(Tessam::EventSemaphore* signal) {
  startSignal_ = signal;
  return *this;
}

void AbstractConnection::shutdown() {
  std::lock_guard<std::mutex> guard(connectionLock_);
  if (connection_ != nullptr) connection_->shutdown();
}

void AbstractConnection::stopServing() {
  shutdown();
  if (readingWorker_ == nullptr) return;
  // The worker's destructor stops its loop (waking the read through shutdown()) and
  // waits for it, then detaches this task.
  const std::string workerName = readingWorker_->name();
  if (hasComponent(workerName)) removeComponent(workerName);
  readingWorker_ = nullptr;
}

void AbstractConnection::endReadingLoop() {
  if (readingWorker_ != nullptr) readingWorker_->stop(false);
}

}  // namespace Application
