/*
 * A client connection that speaks no protocol: it supplies the type names and the empty read and
 * send steps around AbstractConnection, and stops serving before its own part is destroyed.
 */
#include "remote/ClientApplication.h"

#include <utility>

#include "logging/Message.h"
#include "platform/TcpConnection.h"

namespace Application {

namespace {

constexpr const char* kType = "ClientApplication";

}  // namespace

ClientApplication::ClientApplication(const KeyLocation& location, DCObject* owner,
                                     const std::string& name,
                                     std::unique_ptr<Pennock::TcpConnection> connection)
    : AbstractConnection(location, owner, name, std::move(connection)) {}

ClientApplication::~ClientApplication() {
  // An exception leaving a destructor would end the program, so whatever stopServing() throws is
  // dropped here.
  try {
    stopServing();
  } catch (...) {
    // A destructor reports nothing.
  }
}

ClientApplication& ClientApplication::read() { return *this; }

std::string ClientApplication::type() const { return kType; }

bool ClientApplication::isType(const std::string& name) const {
  return name == kType || AbstractConnection::isType(name);
}

ClientApplication& ClientApplication::sendMessage(Message&) { return *this; }

}  // namespace Application
