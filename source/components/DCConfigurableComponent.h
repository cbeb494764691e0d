#ifndef SOURCE_COMPONENTS_DCCONFIGURABLECOMPONENT_H
#define SOURCE_COMPONENTS_DCCONFIGURABLECOMPONENT_H

// The base of every component that has settings. It owns its parameters, knows its
// place in the configuration store (profile and application; empty key), loads the
// parameters at initialisation and writes every permanent change back at once, creates
// its subcomponents from a profile, and may hold a default component ("DEFAULT") whose
// parameter values are the defaults of its children.
//
// Commands added to those of DCComponent: COMPONENTS (with the default component in the
// paged form), PARAMETERS, MODIFY/CHANGE, MODIFY_PARAMETERS/CHANGE_PARAMETERS, CHECK,
// ADD CONFIGURABLECOMPONENT, REFRESH DEFAULT; lines whose path begins with the default
// component's name go to the default component. Unsigned and Signed values outside their
// 32-bit range are refused by every path that sets a value (DCParameter::isValidValue).
//
// Threads: initialisation runs on the thread that builds the component, before anyone
// else can reach it. Afterwards every command that reads or changes parameters (all
// own commands but COMPONENTS) runs under the component's command lock
// (DCComponent::commandLock()), across verify, store write, apply and notify, so two
// changes never interleave and a listing never sees half a change. parameterLock() is a
// leaf below it for what the component's tasks read on their workers. Lock order:
// command lock, tree lock, worker task lock, store lock, log lock (docs/LOCKING.md).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "components/DCComponent.h"
#include "configuration/KeyLocation.h"

namespace Application {

class DCParameter;

class DCConfigurableComponent : public DCComponent {
 public:
  DCConfigurableComponent(const KeyLocation& location, DCObject* owner, const std::string& name,
                          std::uint32_t properties = 2, std::uint32_t visibilityLevel = 10);
  ~DCConfigurableComponent() override;

  DCConfigurableComponent& initialize() override;
  std::string type() const override;
  bool isType(const std::string& name) const override;
  std::string processInput(const std::string& command, std::uint32_t accessLevel,
                           const std::string& userName) override;
  std::vector<CommandEntry> commandEntries() const override;
  DCComponent& removePermanently() override;
  DCComponent& rename(const std::string& newName) override;

  // Own virtual operations, in this order.
  // "OK" or an error text; keepStore true changes the running system only.
  virtual std::string modifyParameter(const std::string& name, const std::string& value,
                                      bool keepStore);
  // Called after a parameter's value has been applied (initialisation and every change).
  virtual DCConfigurableComponent& parameterModified(DCParameter& parameter);
  // Empty when the value is acceptable, otherwise the reason.
  virtual std::string verifyParameter(const DCParameter& parameter, const std::string& value);
  // Creates, initialises and registers a child per application of the location's
  // profile (except "DEFAULT").
  virtual DCConfigurableComponent& createSubComponents(const KeyLocation& location);
  // A child of the usual kind named after the argument when the children's profile has
  // such an application; null here.
  virtual DCConfigurableComponent* createDefaultComponent(const std::string& name);
  virtual DCConfigurableComponent& refreshFromDefault();
  // Called before every PARAMETERS listing; nothing here.
  virtual DCConfigurableComponent& refreshParameterValues();

  const KeyLocation& keyLocation() const { return keyLocation_; }
  const std::vector<DCParameter*>& parameterVector() const { return parameterVector_; }
  DCParameter* parameter(const std::string& name);
  const DCParameter* parameter(const std::string& name) const;
  DCConfigurableComponent* defaultComponent() const { return defaultComponent_.get(); }
  bool hasDefaultComponent() const { return defaultComponent_ != nullptr; }

  // Writes "NAME=value" as one stored key for a component that reads it when it
  // initialises. Throws "ERROR: invalid parameter format".
  DCConfigurableComponent& createParameter(const std::string& text);

  // Held by DCParameter::changeValue while it writes a text target of one of this
  // component's parameters. Other threads that read those texts (the component's tasks)
  // take it too. A leaf lock: nothing is locked or called out while it is held.
  std::mutex& parameterLock() const { return parameterLock_; }

 protected:
  // Applies the given value, or the loaded one when value is null. Throws
  // "ERROR: Component %s Parameter %s value %s is invalid: %s".
  DCParameter& addParameter(std::unique_ptr<DCParameter> parameter, const char* value = nullptr);
  // The value a child gives its parameter as default: the owner's default component's
  // current value, or DCParameter::nodefaultValue() without one.
  std::string defaultParameterValue(const std::string& name) const;
  bool hasDefault() const;
  // The steps of modifyParameter: lookup, unchanged value, validation (skipped for
  // "DEFAULT" on a parameter that has a default), then, inside a handler that turns
  // standard exceptions into the reply, modifyValue, parameterModified (runtime-changeable
  // parameters only) and afterChange (always), which each form of modifyParameter uses
  // for its own follow-up.
  std::string modifyParameterWith(const std::string& name, const std::string& value,
                                  bool keepStore,
                                  const std::function<void(DCParameter&)>& afterChange);

  std::map<std::string, DCParameter*>& parameterMap() { return parameterMap_; }
  KeyLocation& mutableKeyLocation() { return keyLocation_; }

 private:
  // The replies of the own command words; command is the line as received, line upper-cased.
  std::string componentsReply(const std::string& command, const std::string& line,
                              std::uint32_t accessLevel, const std::string& userName);
  std::string parametersReply(std::uint32_t accessLevel);
  std::string modifyParametersReply(const std::string& command, std::uint32_t accessLevel,
                                    bool keepStore);
  std::string checkReply(const std::string& command, std::uint32_t accessLevel);
  std::string addConfigurableReply(const std::string& command, std::uint32_t accessLevel);
  // The value as the next start reads it back from the store: references resolved. False,
  // with the reason in error, when it would not read back (a reference that does not
  // resolve, loops, or makes it longer than 64 KiB).
  bool readBack(const DCParameter& parameter, const std::string& value, std::string& resolved,
                std::string& error) const;
  // Empty when the level may change the parameter (or there is no such parameter).
  std::string privilegeRefusal(const std::string& name, std::uint32_t accessLevel) const;

  std::vector<std::unique_ptr<DCParameter>> parameters_;  // owned, in order of adding
  std::vector<DCParameter*> parameterVector_;             // the same, as the listing walks them
  std::map<std::string, DCParameter*> parameterMap_;      // by upper-case name
  KeyLocation keyLocation_;                               // each parameter refers to it
  mutable std::mutex parameterLock_;
  // While ADD CONFIGURABLECOMPONENT initialises this component: the level of the command
  // and the parameters its items set (0 and empty otherwise). addParameter() refuses an
  // item the level may not change, before its value is applied.
  std::uint32_t creationLevel_ = 0;
  std::set<std::string> creationItems_;
  // Owned: it is not in the tree and nothing else holds it, so it goes with this component.
  std::unique_ptr<DCConfigurableComponent> defaultComponent_;
};

}  // namespace Application

#endif  // SOURCE_COMPONENTS_DCCONFIGURABLECOMPONENT_H
