/*
 * Wraps each TCP connection handed to the daemon in a TelnetConnection that shares its key
 * location.
 */
#include "remote/TelnetDaemon.h"

#include <utility>

#include "platform/TcpConnection.h"
#include "remote/TelnetConnection.h"

namespace Application {

TelnetDaemon::TelnetDaemon(DCObject* owner)
    : AbstractDaemon(KeyLocation("MAIN", kName, ""), owner, kName) {}

TelnetDaemon::~TelnetDaemon() {
  try {
    // Stopping here, not in the base destructor, matters because the createConnection() override
    // is gone once the base destructor runs, as in any C++ destructor chain.
    stopListening();
  } catch (...) {
    // A destructor reports nothing.
  }
}

std::unique_ptr<AbstractConnection> TelnetDaemon::createConnection(
    std::unique_ptr<Pennock::TcpConnection> connection) {
  return std::make_unique<TelnetConnection>(keyLocation(), this, TelnetConnection::kName,
                                            std::move(connection));
}

std::string TelnetDaemon::type() const { return "TelnetDaemon"; }

bool TelnetDaemon::isType(const std::string& name) const {
  return name == "TelnetDaemon" || AbstractDaemon::isType(name);
}

}  // namespace Application
