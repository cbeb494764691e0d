#ifndef SOURCE_REMOTE_TELNETDAEMON_H
#define SOURCE_REMOTE_TELNETDAEMON_H

// "TELNET DAEMON": the daemon of the line protocol that operators use with a telnet
// program. Its settings ("PORT", "ACCEPT CONNECTIONS FROM", the task's and its workers'
// parameters) live in the application "TELNET DAEMON" of the profile "MAIN", which its
// connections share.

#include <memory>

#include "remote/AbstractDaemon.h"

namespace Application {

class TelnetDaemon : public AbstractDaemon {
 public:
  static constexpr const char* kName = "TELNET DAEMON";

  // owner: the application (not owned); commands of the connections go to the root of
  // the tree above it.
  explicit TelnetDaemon(DCObject* owner);
  // Stops listening and serving first (AbstractDaemon::stopListening).
  ~TelnetDaemon() override;

  // A TelnetConnection named "TELNET CONNECTION" at the daemon's location.
  std::unique_ptr<AbstractConnection> createConnection(
      std::unique_ptr<Pennock::TcpConnection> connection) override;
  std::string type() const override;  // "TelnetDaemon"
  bool isType(const std::string& name) const override;
};

}  // namespace Application

#endif  // SOURCE_REMOTE_TELNETDAEMON_H
