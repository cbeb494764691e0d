#ifndef SOURCE_LOGGING_DCERRORHANDLER_H
#define SOURCE_LOGGING_DCERRORHANDLER_H

// The base of the components that react to the messages posted to an error manager.
// A product derives its handlers from it and registers them with the error manager's
// addHandler() before the workers start; each queued message then reaches every
// handler in the order of registration.
//
// Threads: handleMessage() and updateStatistics() run on the error manager's worker,
// one message at a time, while the manager's queue lock is held (a handler must not post
// to the same error manager, nor wait for anything that does).

#include <string>

#include "components/DCConfigurableComponent.h"

namespace Application {

class Message;

class DCErrorHandler : public DCConfigurableComponent {
 public:
  static constexpr const char* kName = "ERROR HANDLER";

  // owner: not owned. Located at ("MAIN", "ERROR HANDLER", ""), visible, level 10.
  explicit DCErrorHandler(DCObject* owner);

  std::string type() const override;  // "DCErrorHandler"
  bool isType(const std::string& name) const override;

  // One message; the handler keeps no reference to it after returning.
  virtual void handleMessage(const Message& message) = 0;
  // Called every few time slices of the error manager; nothing here.
  virtual void updateStatistics();
};

}  // namespace Application

#endif  // SOURCE_LOGGING_DCERRORHANDLER_H
