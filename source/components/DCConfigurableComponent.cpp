#include "components/DCConfigurableComponent.h"

#include <stdexcept>
#include <string_view>
#include <utility>

#include "components/DCParameter.h"
#include "configuration/Configuration.h"
#include "platform/Strings.h"

namespace Application {

namespace {

bool startsWith(std::string_view line, std::string_view word) {
  return line.compare(0, word.size(), word) == 0;
}

// Command words, tried in this order; those that take an argument end in a blank.
constexpr std::string_view kComponents = "COMPONENTS";
constexpr std::string_view kParameters = "PARAMETERS";
constexpr std::string_view kModifyParameters = "MODIFY_PARAMETERS ";
constexpr std::string_view kChangeParameters = "CHANGE_PARAMETERS ";
constexpr std::string_view kModify = "MODIFY ";
constexpr std::string_view kChange = "CHANGE ";
constexpr std::string_view kCheck = "CHECK ";  // matched on the line as received
constexpr std::string_view kAddConfigurable = "ADD CONFIGURABLECOMPONENT";
constexpr std::string_view kRefreshDefault = "REFRESH DEFAULT";

constexpr const char* kDefaultName = "DEFAULT";
constexpr const char* kInvalidFormatReply = "ERROR: invalid parameter format";
constexpr const char* kInvalidCommandFormatReply = "ERROR: invalid command format";
constexpr const char* kAdministratorOnlyReply =
    "ERROR: this command can only be issued by administrator";
constexpr const char* kInstallerOnlyReply = "ERROR: this command can only be issued by installer";
constexpr const char* kDuplicateNameReply = "ERROR: Component name can not be empty or duplicated";
constexpr const char* kNotCreatedReply = "ERROR: Component not created";

// "NAME=value": the name stripped and upper-cased, the value stripped. False when there
// is no "=" or the name is empty.
bool splitAssignment(std::string_view text, std::string& name, std::string& value,
                     bool upperCaseName = true) {
  const std::size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    return false;
  }
  name = Tessam::strip(text.substr(0, equals));
  if (upperCaseName) {
    name = Tessam::toUpper(name);
  }
  value = Tessam::strip(text.substr(equals + 1));
  return !name.empty();
}

std::string invalidValueReply(const std::string& name, const std::string& value,
                              const std::string& reason) {
  return Tessam::format("ERROR: '%s' new value %s is invalid :%s", name.c_str(), value.c_str(),
                        reason.c_str());
}

}  // namespace

DCConfigurableComponent::DCConfigurableComponent(const KeyLocation& location, DCObject* owner,
                                                 const std::string& name,
                                                 std::uint32_t properties,
                                                 std::uint32_t visibilityLevel)
    : DCComponent(owner, name, properties, visibilityLevel), keyLocation_(location) {}

DCConfigurableComponent::~DCConfigurableComponent() = default;

DCConfigurableComponent& DCConfigurableComponent::initialize() {
  DCComponent::initialize();
  // Held only once initialised: while it loads its parameters it must not find itself
  // as the source of its own defaults.
  std::unique_ptr<DCConfigurableComponent> created(createDefaultComponent(kDefaultName));
  if (created) {
    created->initialize();
    defaultComponent_ = std::move(created);
  }
  return *this;
}

std::string DCConfigurableComponent::type() const { return "DCConfigurableComponent"; }

bool DCConfigurableComponent::isType(const std::string& name) const {
  return name == "DCConfigurableComponent" || DCComponent::isType(name);
}

DCParameter* DCConfigurableComponent::parameter(const std::string& name) {
  const auto it = parameterMap_.find(Tessam::toUpper(name));
  return it == parameterMap_.end() ? nullptr : it->second;
}

const DCParameter* DCConfigurableComponent::parameter(const std::string& name) const {
  const auto it = parameterMap_.find(Tessam::toUpper(name));
  return it == parameterMap_.end() ? nullptr : it->second;
}

DCParameter& DCConfigurableComponent::addParameter(DCParameter* parameter, const char* value) {
  parameters_.emplace_back(parameter);
  parameterVector_.push_back(parameter);
  parameterMap_[parameter->name()] = parameter;
  parameter->setTargetLock(&parameterLock_);

  const std::string first = value != nullptr ? std::string(value) : parameter->loadValue();
  const std::string reason = verifyParameter(*parameter, first);
  if (!reason.empty()) {
    throw std::runtime_error(Tessam::format("ERROR: Component %s Parameter %s value %s is invalid: %s",
                                            name().c_str(), parameter->name().c_str(),
                                            first.c_str(), reason.c_str()));
  }
  parameter->changeValue(first);
  parameterModified(*parameter);
  return *parameter;
}

DCConfigurableComponent& DCConfigurableComponent::createParameter(const std::string& text) {
  std::string name;
  std::string value;
  if (!splitAssignment(text, name, value)) {
    throw std::runtime_error(kInvalidFormatReply);
  }
  const std::string key = keyLocation_.key().empty() ? name : keyLocation_.key() + " " + name;
  Configuration::config().addOrReplaceKey(
      KeyLocation(keyLocation_.profile(), keyLocation_.application(), key), value);
  return *this;
}

std::string DCConfigurableComponent::modifyParameterWith(
    const std::string& name, const std::string& value, bool keepStore,
    const std::function<void(DCParameter&)>& afterChange) {
  DCParameter* changed = parameter(name);
  if (changed == nullptr) {
    return "ERROR: '" + name + "' not found\r\n";
  }
  // An unchanged value needs nothing, unless a permanent change follows one made for the
  // running system only: then the store may hold another value and must get this one.
  if (value == changed->value() && (keepStore || !changed->isStoreBehind())) {
    return kOkReply;
  }
  // "DEFAULT" is a request for the default only where there is one; for any other
  // parameter it is an ordinary text and is validated like one, so that no value is
  // stored that the next start would refuse.
  if (value != kDefaultName || !changed->hasDefaultValue()) {
    const std::string reason = verifyParameter(*changed, value);
    if (!reason.empty()) {
      return invalidValueReply(changed->name(), value, reason);
    }
  }
  try {
    changed->modifyValue(value, keepStore);
    if (changed->isRuntimeChangeable()) {
      parameterModified(*changed);
    }
    afterChange(*changed);
  } catch (const std::exception& error) {
    return Tessam::format("ERROR: '%s' while changing to a new value %s :%s",
                          changed->name().c_str(), value.c_str(), error.what());
  }
  return kOkReply;
}

std::string DCConfigurableComponent::modifyParameter(const std::string& name,
                                                     const std::string& value, bool keepStore) {
  return modifyParameterWith(name, value, keepStore, [this](DCParameter& changed) {
    if (!changed.isRuntimeChangeable() || this->name() != kDefaultName) {
      return;
    }
    // A manager's default component: the manager's children follow the new default.
    if (auto* manager = dynamic_cast<DCConfigurableComponent*>(owner())) {
      manager->refreshFromDefault();
    }
  });
}

DCConfigurableComponent& DCConfigurableComponent::parameterModified(DCParameter&) {
  return *this;
}

std::string DCConfigurableComponent::verifyParameter(const DCParameter& parameter,
                                                     const std::string& value) {
  return parameter.isValidValue(value);
}

DCConfigurableComponent& DCConfigurableComponent::createSubComponents(
    const KeyLocation& location) {
  Configuration& config = Configuration::config();
  // The cursor keeps its place by name, so children that write their own applications
  // while they initialise do not disturb the walk.
  for (Configuration::Cursor cursor(location); cursor.isValid(); cursor.next()) {
    const std::string name = config.applicationOrKeyAt(cursor);
    if (name == kDefaultName) {
      continue;
    }
    // Held until registered: a child whose initialisation throws is not left behind.
    std::unique_ptr<DCComponent> child(createComponent(name));
    if (child) {
      child->initialize();
      addComponent(child.release(), true);
    }
  }
  return *this;
}

DCConfigurableComponent* DCConfigurableComponent::createDefaultComponent(const std::string&) {
  return nullptr;
}

DCConfigurableComponent& DCConfigurableComponent::refreshFromDefault() {
  // The default of a parameter was copied from the manager's default component when the
  // parameter was made; take the default component's current value first, so that a
  // change there reaches the parameters that use their default.
  const DCConfigurableComponent* defaults =
      hasDefault() ? static_cast<const DCConfigurableComponent*>(owner())->defaultComponent()
                   : nullptr;
  for (const auto& [name, current] : parameterMap_) {
    if (!current->isUsingDefault() || !current->isRuntimeChangeable()) {
      continue;
    }
    if (defaults != nullptr) {
      if (const DCParameter* source = defaults->parameter(name)) {
        current->setDefaultValue(source->value());
      }
    }
    current->changeValue(current->defaultValue());
  }
  for (const auto& [name, child] : components()) {
    if (auto* configurable = dynamic_cast<DCConfigurableComponent*>(child)) {
      configurable->refreshFromDefault();
    }
  }
  return *this;
}

DCConfigurableComponent& DCConfigurableComponent::refreshParameterValues() { return *this; }

std::string DCConfigurableComponent::defaultParameterValue(const std::string& name) const {
  if (!hasDefault()) {
    return DCParameter::nodefaultValue();
  }
  const DCConfigurableComponent* defaults =
      static_cast<const DCConfigurableComponent*>(owner())->defaultComponent();
  const DCParameter* source = defaults->parameter(name);
  if (source == nullptr) {
    throw std::logic_error(Tessam::format("%s:There is no parameter %s in DEFAULT component",
                                          this->name().c_str(), name.c_str()));
  }
  return source->value();
}

bool DCConfigurableComponent::hasDefault() const {
  const auto* manager = dynamic_cast<const DCConfigurableComponent*>(owner());
  return manager != nullptr && manager->hasDefaultComponent();
}

DCComponent& DCConfigurableComponent::removePermanently() {
  DCComponent::removePermanently();
  if (keyLocation_.key().empty()) {
    Configuration::config().removeApplication(
        KeyLocation(keyLocation_.profile(), keyLocation_.application(), ""));
  } else {
    for (DCParameter* stored : parameterVector_) {
      stored->removeValueFromIni();
    }
  }
  return *this;
}

DCComponent& DCConfigurableComponent::rename(const std::string& newName) {
  // The stored configuration moves first: when the store refuses (a file of the new
  // name exists), the component keeps its old name and stays consistent with the map
  // entry its parent keeps under that name.
  Configuration::config().renameApplication(
      KeyLocation(keyLocation_.profile(), keyLocation_.application(), ""), newName);
  DCComponent::rename(newName);
  keyLocation_.setApplication(newName);
  return *this;
}

std::string DCConfigurableComponent::processInput(const std::string& command,
                                                  std::uint32_t accessLevel,
                                                  const std::string& userName) {
  if (command.empty()) {
    return DCComponent::processInput(command, accessLevel, userName);
  }
  const std::string line = Tessam::toUpper(command);
  if (isNotLastComponent(line)) {
    // The default component is not among the subcomponents; this is its only address.
    if (defaultComponent_) {
      const std::size_t colon = line.find(':');
      if (Tessam::strip(std::string_view(line).substr(0, colon)) == defaultComponent_->name()) {
        return defaultComponent_->processInput(command.substr(colon + 1), accessLevel,
                                               userName);
      }
    }
    return DCComponent::processInput(command, accessLevel, userName);
  }

  const bool isCheck = startsWith(command, kCheck);
  const bool isOwn = startsWith(line, kComponents) || startsWith(line, kParameters) ||
                     startsWith(line, kModifyParameters) ||
                     startsWith(line, kChangeParameters) || startsWith(line, kModify) ||
                     startsWith(line, kChange) || isCheck ||
                     startsWith(line, kAddConfigurable) || startsWith(line, kRefreshDefault);
  if (!isOwn) {
    return DCComponent::processInput(command, accessLevel, userName);
  }
  if (accessLevel < kOperatorLevel) {
    return kOperatorOnlyReply;
  }

  if (startsWith(line, kComponents)) {
    return componentsReply(command, line, accessLevel, userName);
  }
  if (startsWith(line, kParameters)) {
    return parametersReply(accessLevel);
  }
  if (startsWith(line, kModifyParameters) || startsWith(line, kChangeParameters)) {
    return modifyParametersReply(command, accessLevel, startsWith(line, "CHANGE_"));
  }
  if (startsWith(line, kModify) || startsWith(line, kChange)) {
    std::string name;
    std::string value;
    if (!splitAssignment(Tessam::stripLeading(std::string_view(command).substr(kModify.size())),
                         name, value)) {
      return kInvalidFormatReply;
    }
    const std::string refusal = privilegeRefusal(name, accessLevel);
    if (!refusal.empty()) {
      return refusal;
    }
    return modifyParameter(name, value, startsWith(line, kChange));
  }
  if (isCheck) {
    return checkReply(command);
  }
  if (startsWith(line, kAddConfigurable)) {
    return addConfigurableReply(command);
  }
  refreshFromDefault();
  return kOkReply;
}

std::string DCConfigurableComponent::componentsReply(const std::string& command,
                                                     const std::string& line,
                                                     std::uint32_t accessLevel,
                                                     const std::string& userName) {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  if (!listingRange(line, first, count)) {
    return DCComponent::processInput(command, accessLevel, userName);
  }
  std::vector<std::string> entries;
  if (defaultComponent_) {
    entries.push_back(listingLine(defaultComponent_->name(), defaultComponent_->type(), 0));
  }
  for (const DCComponent* child : componentsListing(accessLevel)) {
    entries.push_back(listingLine(child->name(), child->type(), child->numberOfComponents()));
  }
  std::string reply;
  for (std::size_t position = 1; position <= entries.size(); ++position) {
    if (inListingRange(position, first, count)) {
      reply += entries[position - 1];
    }
  }
  // The total counts every visible subcomponent, whatever its level, so that a client
  // can page through what the tree holds.
  std::size_t total = defaultComponent_ ? 1 : 0;
  for (const auto& [name, child] : components()) {
    if (child->isVisible()) {
      ++total;
    }
  }
  return reply + std::to_string(total) + "\r\n";
}

std::string DCConfigurableComponent::parametersReply(std::uint32_t accessLevel) {
  refreshParameterValues();
  std::string reply;
  for (const DCParameter* listed : parameterVector_) {
    if (!listed->isVisible() && accessLevel < kInstallerLevel) {
      continue;
    }
    std::string entry = listed->asString();
    const bool readOnlyHere =
        (listed->needsInstallerPrivileges() && accessLevel < kInstallerLevel) ||
        (listed->needsAdministratorPrivileges() && accessLevel < kAdministratorLevel);
    if (listed->isEditable() && readOnlyHere) {
      entry[2] = 'R';
    }
    reply += entry;
    reply += "\r\n";
  }
  return reply;
}

std::string DCConfigurableComponent::privilegeRefusal(const std::string& name,
                                                      std::uint32_t accessLevel) const {
  const DCParameter* target = parameter(name);
  if (target == nullptr) {
    return {};
  }
  if (target->needsAdministratorPrivileges() && accessLevel < kAdministratorLevel) {
    return kAdministratorOnlyReply;
  }
  if (target->needsInstallerPrivileges() && accessLevel < kInstallerLevel) {
    return kInstallerOnlyReply;
  }
  return {};
}

std::string DCConfigurableComponent::modifyParametersReply(const std::string& command,
                                                           std::uint32_t accessLevel,
                                                           bool keepStore) {
  std::size_t position = 1;
  while (true) {
    const std::size_t open = command.find('\'', position);
    if (open == std::string::npos) {
      return kOkReply;
    }
    const std::size_t close = command.find('\'', open + 1);
    if (close == std::string::npos) {
      return kInvalidCommandFormatReply;
    }
    std::string name;
    std::string value;
    if (!splitAssignment(std::string_view(command).substr(open + 1, close - open - 1), name,
                         value)) {
      return kInvalidFormatReply;
    }
    const std::string refusal = privilegeRefusal(name, accessLevel);
    if (!refusal.empty()) {
      return refusal;
    }
    // The items before a failing one stay changed.
    const std::string reply = modifyParameter(name, value, keepStore);
    if (reply != kOkReply) {
      return reply;
    }
    position = close + 1;
  }
}

std::string DCConfigurableComponent::checkReply(const std::string& command) {
  std::string name;
  std::string value;
  if (!splitAssignment(Tessam::stripLeading(std::string_view(command).substr(kCheck.size())),
                       name, value, false)) {
    return kInvalidFormatReply;
  }
  const DCParameter* checked = parameter(name);
  if (checked == nullptr) {
    return "ERROR: '" + name + "' parameter not found";
  }
  const std::string reason = verifyParameter(*checked, value);
  return reason.empty() ? std::string(kOkReply) : invalidValueReply(checked->name(), value, reason);
}

std::string DCConfigurableComponent::addConfigurableReply(const std::string& command) {
  const std::size_t open = command.find('\'');
  const std::size_t close = open == std::string::npos ? open : command.find('\'', open + 1);
  if (close == std::string::npos) {
    return kInvalidCommandFormatReply;
  }
  const std::string name = Tessam::strip(std::string_view(command).substr(open + 1, close - open - 1));
  if (name.empty() || hasComponent(name)) {
    return kDuplicateNameReply;
  }
  // The name becomes the new component's application file: nothing may be written for
  // a name that would place it outside the profile.
  if (!isValidComponentName(name)) {
    return kInvalidNameReply + name;
  }
  // Names the system creates are upper case, as every other component name.
  std::unique_ptr<DCComponent> created(createComponent(Tessam::toUpper(name)));
  auto* configurable = dynamic_cast<DCConfigurableComponent*>(created.get());
  // Only a configurable component has an application to write its settings to. Until it
  // is registered the new component is held here, so a failure below destroys it; what
  // was written to the store by then stays.
  if (configurable == nullptr) {
    return kNotCreatedReply;
  }
  const KeyLocation& location = configurable->keyLocation();
  Configuration::config().addApplication(KeyLocation(location.profile(), location.application(), ""));
  std::size_t position = close + 1;
  while (true) {
    const std::size_t itemOpen = command.find('\'', position);
    if (itemOpen == std::string::npos) {
      break;
    }
    const std::size_t itemClose = command.find('\'', itemOpen + 1);
    if (itemClose == std::string::npos) {
      return kInvalidCommandFormatReply;
    }
    configurable->createParameter(
        Tessam::strip(std::string_view(command).substr(itemOpen + 1, itemClose - itemOpen - 1)));
    position = itemClose + 1;
  }
  configurable->initialize();
  addComponent(created.release(), true);
  return kOkReply;
}

}  // namespace Application
