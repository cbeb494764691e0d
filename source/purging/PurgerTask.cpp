#include "purging/PurgerTask.h"

#include "components/DCParameter.h"
#include "platform/Strings.h"

namespace Application {

PurgerTask::PurgerTask(const KeyLocation& location, DCObject* owner, const std::string& name,
                       bool autoDelete)
    : PresetTask(location, owner, name, autoDelete, kVisible, 0) {}

std::string PurgerTask::type() const { return "PurgerTask"; }

bool PurgerTask::isType(const std::string& name) const {
  return name == "PurgerTask" || PresetTask::isType(name);
}

bool PurgerTask::canRename() const { return true; }

PurgerTask& PurgerTask::parameterModified(DCParameter& parameter) {
  // The task's own handling of "THREAD NAME" would attach the purger to that worker; the
  // schedule's parsing has nothing to do for it.
  if (defaultsOnly_ && parameter.name() == kThreadName) {
    DCConfigurableComponent::parameterModified(parameter);
    return *this;
  }
  PresetTask::parameterModified(parameter);
  return *this;
}

std::string PurgerTask::modifyParameter(const std::string& name, const std::string& value,
                                        bool keepStore) {
  // DCTask re-attaches a task given its current worker's name again.
  if (defaultsOnly_ && Tessam::toUpper(name) == kThreadName) {
    return DCConfigurableComponent::modifyParameter(name, value, keepStore);
  }
  return PresetTask::modifyParameter(name, value, keepStore);
}

}  // namespace Application
