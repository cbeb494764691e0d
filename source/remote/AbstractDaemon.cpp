#include "remote/AbstractDaemon.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

#include "components/DCParameter.h"
#include "platform/Address.h"
#include "platform/Strings.h"
#include "platform/TcpConnection.h"
#include "platform/TcpServer.h"
#include "remote/AbstractConnection.h"
#include "remote/BlockingTaskThread.h"
#include "threads/DCThread.h"

namespace Application {

namespace {

constexpr std::uint32_t kHighestPort = 65535;

// Shuts every connection down first, so that they all end at once, then destroys them
// one by one, each after its worker has ended.
void destroyConnections(std::vector<std::unique_ptr<AbstractConnection>>& connections) {
  for (const auto& connection : connections) connection->shutdown();
  for (auto& connection : connections) {
    connection->stopServing();
    connection.reset();
  }
}

}  // namespace

AbstractDaemon::AbstractDaemon(const KeyLocation& location, DCObject* owner,
                               const std::string& name)
    : DCTask(location, owner, name, false, kVisible, kInstallerLevel) {}

AbstractDaemon::~AbstractDaemon() {
  try {
    stopListening();
  } catch (...) {
    // A destructor reports nothing.
  }
}

AbstractDaemon& AbstractDaemon::initialize() {
  DCTask::initialize();
  addParameter(std::make_unique<DCParameter>(
      kPortName, Unsigned, &port_, mutableKeyLocation(),
      "TCP/IP port on which connections are accepted.", nullptr,
      DCParameter::kInstallerChangeable));
  addParameter(std::make_unique<DCParameter>(
      kAcceptName, String, &acceptPattern_, mutableKeyLocation(),
      "Only IP adresses matching this pattern will be accepted", nullptr,
      DCParameter::kInstallerChangeable));
  server_ = createServer();
  startListeningWorker();
  return *this;
}

std::string AbstractDaemon::type() const { return "AbstractDaemon"; }

bool AbstractDaemon::isType(const std::string& name) const {
  return name == "AbstractDaemon" || DCTask::isType(name);
}

std::string AbstractDaemon::verifyParameter(const DCParameter& parameter,
                                            const std::string& value) {
  if (parameter.name() == kPortName && Tessam::isAllDigits(Tessam::strip(value)) &&
      Tessam::toUnsigned(value) > kHighestPort) {
    return "port must be a number from 0 to 65535";
  }
  return DCTask::verifyParameter(parameter, value);
}

AbstractDaemon& AbstractDaemon::parameterModified(DCParameter& parameter) {
  if (parameter.name() == kPortName && server_ != nullptr) {
    // The new port first: when it cannot be opened, the daemon goes on where it was.
    std::unique_ptr<Pennock::TcpServer> fresh = createServer();
    // Under this task's command lock this waits for the daemon's own slice, which never
    // takes that lock (the one wait docs/LOCKING.md allows under a command lock).
    stopListeningWorker();
    server_ = std::move(fresh);
    listeningPort_.store(server_->address().hostPort(), std::memory_order_release);
    startListeningWorker();
  }
  DCTask::parameterModified(parameter);
  return *this;
}

AbstractDaemon& AbstractDaemon::setStartSignal(Tessam::EventSemaphore* signal) {
  startSignal_ = signal;
  return *this;
}

std::string AbstractDaemon::acceptPattern() const {
  std::lock_guard<std::mutex> guard(parameterLock());
  return acceptPattern_;
}

std::unique_ptr<Pennock::TcpServer> AbstractDaemon::createServer() {
  const std::uint32_t port = this->port();
  if (port > kHighestPort) {
    throw std::runtime_error(Tessam::format("cannot listen on port %u: not a port number", port));
  }
  auto server = std::make_unique<Pennock::TcpServer>(
      Pennock::Address::any(static_cast<std::uint16_t>(port)), kBacklog);
  if (server_ == nullptr) {
    listeningPort_.store(server->address().hostPort(), std::memory_order_release);
  }
  return server;
}

void AbstractDaemon::startListeningWorker() {
  auto worker = std::make_unique<DCThread>(keyLocation(), owner(), name() + " THREAD");
  worker->addTask(this);
  Pennock::TcpServer* server = server_.get();
  worker->setThread(std::make_unique<BlockingTaskThread>([server] { server->shutdown(); }));
  // Registered before it starts, so that it is stopped with the daemon whatever fails
  // from here on; standard, since the daemon keeps a pointer to it.
  worker->markStandard();
  listeningWorker_ = worker.get();
  listeningWorkerName_ = worker->name();
  addComponent(worker.release(), false);
  listeningWorker_->start(startSignal_);
  listeningWorker_->initialize();
}

void AbstractDaemon::stopListeningWorker() {
  if (server_ != nullptr) server_->shutdown();
  if (listeningWorker_ == nullptr) return;
  // By the name it was filed under: a removal of the daemon from the tree has destroyed
  // it already (children go first). Its destructor stops the loop, waking the accept,
  // and waits for it.
  listeningWorker_ = nullptr;
  if (hasComponent(listeningWorkerName_)) removeComponent(listeningWorkerName_);
}

void AbstractDaemon::stopListening() {
  stopListeningWorker();
  std::vector<std::unique_ptr<AbstractConnection>> connections;
  {
    std::lock_guard<std::mutex> guard(connectionsLock_);
    connections.swap(connections_);
  }
  destroyConnections(connections);
  server_.reset();
  listeningPort_.store(0, std::memory_order_release);
}

void AbstractDaemon::prepareToDestroy() {
  stopListening();
  DCTask::prepareToDestroy();
}

AbstractDaemon& AbstractDaemon::timeSlice() {
  Pennock::TcpServer* server = server_.get();
  if (server == nullptr) return *this;
  std::unique_ptr<Pennock::TcpConnection> accepted = server->acceptConnection();
  if (accepted == nullptr) return *this;  // shut down: the worker is being stopped

  removeBrokenConnections();
  const std::string peer = accepted->asString();
  if (numberOfConnections() >= kMaxConnections) {
    logSysError(kExceptionLevel, "Too many connections, connection from %s refused",
                peer.c_str());
    return *this;  // closed as it goes
  }
  // A reply and its prompt leave in one write; the client waits for them.
  accepted->setNoDelay();
  std::unique_ptr<AbstractConnection> connection = createConnection(std::move(accepted));
  connection->setSourceIPTemplate(acceptPattern());
  connection->setStartSignal(startSignal_);
  try {
    connection->initialize();
  } catch (...) {
    // Its worker may run already: stopped before the object goes.
    connection->stopServing();
    throw;
  }
  std::lock_guard<std::mutex> guard(connectionsLock_);
  connections_.push_back(std::move(connection));
  return *this;
}

void AbstractDaemon::removeBrokenConnections() {
  std::vector<std::unique_ptr<AbstractConnection>> ended;
  {
    std::lock_guard<std::mutex> guard(connectionsLock_);
    for (auto& connection : connections_) {
      if (connection->isBroken()) ended.push_back(std::move(connection));
    }
    std::erase(connections_, nullptr);
  }
  destroyConnections(ended);
}

std::size_t AbstractDaemon::numberOfConnections() const {
  std::lock_guard<std::mutex> guard(connectionsLock_);
  return connections_.size();
}

std::size_t AbstractDaemon::numberOfBrokenConnections() const {
  std::lock_guard<std::mutex> guard(connectionsLock_);
  return static_cast<std::size_t>(
      std::count_if(connections_.begin(), connections_.end(),
                    [](const auto& connection) { return connection->isBroken(); }));
}

std::vector<AbstractConnection*> AbstractDaemon::list() const {
  std::lock_guard<std::mutex> guard(connectionsLock_);
  std::vector<AbstractConnection*> connections;
  for (const auto& connection : connections_) connections.push_back(connection.get());
  return connections;
}

}  // namespace Application
