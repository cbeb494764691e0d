/*
 * Gives message handlers their fixed place in the component tree, their type name and an empty
 * statistics step; derived classes supply the reaction to a message.
 */
#include "logging/DCErrorHandler.h"

namespace Application {

DCErrorHandler::DCErrorHandler(DCObject* owner)
    : DCConfigurableComponent(KeyLocation("MAIN", kName, ""), owner, kName, kVisible,
                              kOperatorLevel) {}

std::string DCErrorHandler::type() const { return "DCErrorHandler"; }

bool DCErrorHandler::isType(const std::string& name) const {
  return name == "DCErrorHandler" || DCConfigurableComponent::isType(name);
}

void DCErrorHandler::updateStatistics() {}

}  // namespace Application
