#include "components/DCConfigurableComponent.h"

#include <set>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "components/DCParameter.h"
#include "components/TreeLock.h"
#include "configuration/Configuration.h"
#include "configuration/StoredName.h"
#include "platform/Strings.h"

namespace Application {

namespace {

// What addParameter() throws for an item of ADD CONFIGURABLECOMPONENT that the command's
// level may not set; its text is the reply MODIFY gives.
class PrivilegeRefusal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Tessam::startsWith;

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

DCParameter& DCConfigurableComponent::addParameter(std::unique_ptr<DCParameter> owned,
                                                   const char* value) {
  DCParameter* parameter = owned.get();
  parameters_.push_back(std::move(owned));
  parameterVector_.push_back(parameter);
  parameterMap_[parameter->name()] = parameter;
  parameter->setTargetLock(&parameterLock_);

  // A component created by ADD CONFIGURABLECOMPONENT: its first values came from the
  // command, and each obeys the privilege rule of MODIFY before anything applies it.
  if (creationLevel_ != 0 && creationItems_.count(parameter->name()) != 0) {
    const std::string refusal = privilegeRefusal(parameter->name(), creationLevel_);
    if (!refusal.empty()) throw PrivilegeRefusal(refusal);
  }
  const std::string first = value != nullptr ? std::string(value) : parameter->loadValue();
  const std::string reason = verifyParameter(*parameter, first);
  if (!reason.empty()) {
    throw std::runtime_error(
        Tessam::format("ERROR: Component %s Parameter %s value %s is invalid: %s", name().c_str(),
                       parameter->name().c_str(), first.c_str(), reason.c_str()));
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
  std::lock_guard<std::recursive_mutex> commands(commandLock());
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
  // A value is checked and applied as the next start will read it back: with its
  // references resolved. One that does not resolve would make that start fail.
  std::string applied = value;
  if (value != kDefaultName || !changed->hasDefaultValue()) {
    std::string unreadable;
    if (!readBack(*changed, value, applied, unreadable)) {
      return invalidValueReply(changed->name(), value, unreadable);
    }
    const std::string reason = verifyParameter(*changed, applied);
    if (!reason.empty()) {
      return invalidValueReply(changed->name(), value, reason);
    }
  }
  try {
    changed->modifyValue(value, keepStore, applied);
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

bool DCConfigurableComponent::readBack(const DCParameter& parameter, const std::string& value,
                                       std::string& resolved, std::string& error) const {
  // A value without "<" names no other key and reads back as it stands.
  if (value.find('<') == std::string::npos) {
    resolved = value;
    return true;
  }
  try {
    resolved = Configuration::config().resolveValue(
        KeyLocation(keyLocation_.profile(), keyLocation_.application(), parameter.storageKey()),
        value);
    return true;
  } catch (const std::exception& failure) {
    error = failure.what();
    return false;
  }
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
  Configuration::Cursor cursor(location);
  // Files the reader leaves out (editors' backups, lock files, dotted names) would
  // otherwise vanish without a word.
  for (const std::string& file : cursor.skippedFiles()) {
    logError(kNoticeLevel, skippedStoredNameNotice(location.profile(), file));
  }
  for (; cursor.isValid(); cursor.next()) {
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
  {
    std::lock_guard<std::recursive_mutex> commands(commandLock());
    // The default of a parameter was copied from the manager's default component when
    // the parameter was made; take the default component's current value first, so that
    // a change there reaches the parameters that use their default.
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
  }
  // Each child under its own command lock (parent before child), pinned, with no tree
  // lock held.
  for (const ComponentRef& child : pinnedComponents()) {
    if (auto* configurable = dynamic_cast<DCConfigurableComponent*>(child.get())) {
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
  // entry its parent keeps under that name. A component with nothing stored yet (all
  // its values are defaults) has nothing to move.
  const KeyLocation stored(keyLocation_.profile(), keyLocation_.application(), "");
  Configuration& config = Configuration::config();
  if (config.hasApplication(stored)) {
    config.renameApplication(stored, newName);
  } else if (config.hasApplication(KeyLocation(keyLocation_.profile(), newName, ""))) {
    throw std::runtime_error("cannot rename " + name() + " to " + newName + ": " +
                             keyLocation_.profile() + "/" + newName + " exists");
  }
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
  // Every other own command reads or changes parameters: one at a time per component.
  std::lock_guard<std::recursive_mutex> commands(commandLock());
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
    return checkReply(command, accessLevel);
  }
  if (startsWith(line, kAddConfigurable)) {
    return addConfigurableReply(command, accessLevel);
  }
  refreshFromDefault();
  return kOkReply;
}

std::vector<DCComponent::CommandEntry> DCConfigurableComponent::commandEntries() const {
  return withOwnCommands(
      DCComponent::commandEntries(),
      {
          {"COMPONENTS", kOperatorLevel, "COMPONENTS [<first> <count>]", "COMPONENTS 1 10",
           "lists the subcomponents: name, type and number of subcomponents on each line; "
           "with first and count the default component comes first and a last line gives "
           "the total"},
          {"PARAMETERS", kOperatorLevel, "PARAMETERS", "PARAMETERS",
           "lists the parameters: (type, access, default) NAME = value //comment"},
          {"MODIFY_PARAMETERS", kOperatorLevel, "MODIFY_PARAMETERS '<NAME>=<value>' ...",
           "MODIFY_PARAMETERS 'MAX SLEEP TIME=1000' 'EXIT AFTER EXCEPTION=NO'",
           "changes and stores several parameters; stops at the first that fails"},
          {"CHANGE_PARAMETERS", kOperatorLevel, "CHANGE_PARAMETERS '<NAME>=<value>' ...",
           "CHANGE_PARAMETERS 'MAX SLEEP TIME=1000' 'EXIT AFTER EXCEPTION=NO'",
           "changes several parameters until the next start, storing nothing; stops at the "
           "first that fails"},
          {"MODIFY", kOperatorLevel, "MODIFY <NAME>=<value>", "MODIFY MAX SLEEP TIME=1000",
           "changes and stores a parameter (DEFAULT: back to its default); one that "
           "PARAMETERS shows read-only needs level 20 or 30"},
          {"CHANGE", kOperatorLevel, "CHANGE <NAME>=<value>", "CHANGE MAX SLEEP TIME=1000",
           "changes a parameter until the next start, storing nothing"},
          {"CHECK", kOperatorLevel, "CHECK <NAME>=<value>", "CHECK MAX SLEEP TIME=1000",
           "whether a parameter would take the value, changing nothing (the word in capitals)"},
          {"ADD CONFIGURABLECOMPONENT", kOperatorLevel,
           "ADD CONFIGURABLECOMPONENT '<name>' '<NAME>=<value>' ...",
           "ADD CONFIGURABLECOMPONENT 'NIGHTLY' 'MAX SLEEP TIME=5000'",
           "creates a subcomponent with its first settings stored, and registers it"},
          {"REFRESH DEFAULT", kOperatorLevel, "REFRESH DEFAULT", "REFRESH DEFAULT",
           "applies the defaults again to every parameter that uses its default, down the tree"},
      });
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
  TreeLock::Shared lock;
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

std::string DCConfigurableComponent::checkReply(const std::string& command,
                                                std::uint32_t accessLevel) {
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
  // A check may act (the log file's trial open creates the file): only for a level that
  // may change the parameter.
  const std::string refusal = privilegeRefusal(name, accessLevel);
  if (!refusal.empty()) {
    return refusal;
  }
  // Checked as MODIFY would check it: as the next start reads it back.
  std::string resolved;
  std::string unreadable;
  if (!readBack(*checked, value, resolved, unreadable)) {
    return invalidValueReply(checked->name(), value, unreadable);
  }
  const std::string reason = verifyParameter(*checked, resolved);
  return reason.empty() ? std::string(kOkReply) : invalidValueReply(checked->name(), value, reason);
}

std::string DCConfigurableComponent::addConfigurableReply(const std::string& command,
                                                          std::uint32_t accessLevel) {
  const std::size_t open = command.find('\'');
  const std::size_t close = open == std::string::npos ? open : command.find('\'', open + 1);
  if (close == std::string::npos) {
    return kInvalidCommandFormatReply;
  }
  const std::string name =
      Tessam::strip(std::string_view(command).substr(open + 1, close - open - 1));
  if (name.empty() || isNameTaken(name)) {
    return kDuplicateNameReply;
  }
  // The name becomes the new component's application file: nothing may be written for
  // a name that would place it outside the profile or that the next start would skip.
  if (!isValidComponentName(Tessam::toUpper(name))) {
    return kInvalidNameReply + name;
  }
  // The items, split before anything is written: a malformed line writes nothing.
  std::vector<std::string> items;
  std::set<std::string> itemNames;
  for (std::size_t position = close + 1;;) {
    const std::size_t itemOpen = command.find('\'', position);
    if (itemOpen == std::string::npos) {
      break;
    }
    const std::size_t itemClose = command.find('\'', itemOpen + 1);
    if (itemClose == std::string::npos) {
      return kInvalidCommandFormatReply;
    }
    items.push_back(
        Tessam::strip(std::string_view(command).substr(itemOpen + 1, itemClose - itemOpen - 1)));
    std::string itemName;
    std::string itemValue;
    if (!splitAssignment(items.back(), itemName, itemValue)) {
      throw std::runtime_error(kInvalidFormatReply);  // as designed: the caller's reply
    }
    itemNames.insert(itemName);
    position = itemClose + 1;
  }
  // Names the system creates are upper case, as every other component name.
  std::unique_ptr<DCComponent> created(createComponent(Tessam::toUpper(name)));
  auto* configurable = dynamic_cast<DCConfigurableComponent*>(created.get());
  // Only a configurable component has an application to write its settings to. Until it
  // is registered the new component is held here, so a failure below destroys it.
  if (configurable == nullptr) {
    return kNotCreatedReply;
  }
  const KeyLocation& location = configurable->keyLocation();
  const KeyLocation application(location.profile(), location.application(), "");
  Configuration& config = Configuration::config();
  // What the store held under that name before (a component removed without its
  // configuration) is set aside and comes back when the command fails, so that a
  // failure leaves the store exactly as it was: the next start must not meet half a
  // component.
  const std::string setAside = "#" + location.application() + "#";
  const bool existed = config.hasApplication(application);
  const auto restore = [&] {
    try {
      config.removeApplication(application);
      if (existed) config.renameApplication(KeyLocation(location.profile(), setAside, ""),
                                            location.application());
    } catch (const std::exception& error) {
      logSysError(kFailureLevel, "cannot restore %s/%s after a failed creation: %s",
                  location.profile().c_str(), location.application().c_str(), error.what());
    }
  };
  if (existed) {
    config.removeApplication(KeyLocation(location.profile(), setAside, ""));
    config.copyApplication(application, setAside);
  }
  try {
    config.addApplication(application);
    for (const std::string& item : items) {
      configurable->createParameter(item);
    }
    configurable->creationLevel_ = accessLevel;
    configurable->creationItems_ = itemNames;
    configurable->initialize();
    configurable->creationLevel_ = 0;
    configurable->creationItems_.clear();
  } catch (const PrivilegeRefusal& refusal) {
    // The designed reply of MODIFY for the same item.
    destroyUnregistered(created.release());
    restore();
    return refusal.what();
  } catch (const std::exception&) {
    // As designed, the failure becomes the reply of the console or the connection.
    destroyUnregistered(created.release());
    restore();
    throw;
  }
  if (!fileIfNameFree(created)) {
    restore();
    return kDuplicateNameReply;
  }
  if (existed) {
    try {
      config.removeApplication(KeyLocation(location.profile(), setAside, ""));
    } catch (const std::exception& error) {
      logSysError(kNoticeLevel, "cannot remove %s/%s: %s", location.profile().c_str(),
                  setAside.c_str(), error.what());
    }
  }
  return kOkReply;
}

}  // namespace Application
