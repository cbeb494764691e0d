#ifndef SOURCE_REMOTE_APPLICATIONCLIENTMESSAGEHANDLER_H
#define SOURCE_REMOTE_APPLICATIONCLIENTMESSAGEHANDLER_H

// "APPLICATION CLIENT HANDLER": the handler that every client manager starts with (the
// factory's createApplicationClientHandler makes it). It answers no message; a product
// adds handlers of its own in front of it.

#include <memory>
#include <string>

#include "remote/ClientMessageHandler.h"

namespace Application {

class ApplicationClientMessageHandler : public ClientMessageHandler {
 public:
  static constexpr const char* kName = "APPLICATION CLIENT HANDLER";

  // owner: the client manager (not owned). Location ("MAIN", "APPLICATION CLIENT
  // HANDLER", "").
  explicit ApplicationClientMessageHandler(DCObject* owner);

  std::string type() const override;  // "ApplicationClientMessageHandler"
  bool isType(const std::string& name) const override;

 protected:
  // Null for every message.
  std::unique_ptr<Message> handleMessage(const Message& message) override;
};

}  // namespace Application

#endif  // SOURCE_REMOTE_APPLICATIONCLIENTMESSAGEHANDLER_H
