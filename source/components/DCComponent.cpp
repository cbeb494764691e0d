#include "components/DCComponent.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "components/ErrorLog.h"
#include "platform/Strings.h"

namespace Application {

namespace {

bool startsWith(const std::string& line, std::string_view word) {
  return line.compare(0, word.size(), word) == 0;
}

std::string removeError(const std::string& name) {
  return "ERROR: DCComponent::removeComponent(): can not remove component " + name;
}

std::uint32_t toUnsigned32(const std::string& text) {
  const unsigned long value = Tessam::toUnsigned(text);
  return value > std::numeric_limits<std::uint32_t>::max()
             ? std::numeric_limits<std::uint32_t>::max()
             : static_cast<std::uint32_t>(value);
}

// Command words, tried in this order; those that take an argument end in a blank.
constexpr std::string_view kName = "NAME";
constexpr std::string_view kRemoveComponent = "REMOVE COMPONENT ";
constexpr std::string_view kAddComponent = "ADD COMPONENT ";
constexpr std::string_view kRemovePermanently = "REMOVE PERMANENTLY ";
constexpr std::string_view kComponents = "COMPONENTS";
constexpr std::string_view kCapabilities = "CAPABILITIES";
constexpr std::string_view kProperties = "PROPERTIES";
constexpr std::string_view kRename = "RENAME";
constexpr std::string_view kParameters = "PARAMETERS";
constexpr std::string_view kGetTables = "GET TABLES";
constexpr std::string_view kGetRecordFields = "GET RECORD FIELDS";
constexpr std::string_view kGetRecords = "GET RECORDS";

// Names given by operators in RENAME and the table commands may be quoted.
constexpr char kWordSeparator = ' ';
constexpr std::string_view kQuotes = "\"'";

}  // namespace

DCComponent::DCComponent(DCObject* owner, const std::string& name, std::uint32_t properties,
                         std::uint32_t visibilityLevel)
    : DCObject(owner),
      name_(Tessam::toUpper(name)),
      properties_(properties),
      visibilityLevel_(visibilityLevel) {}

DCComponent::~DCComponent() {
  // Registered subcomponents live on: the running tree is taken down with the process.
  components_.clear();
}

DCComponent& DCComponent::initialize() { return *this; }

std::string DCComponent::type() const { return "DCComponent"; }

bool DCComponent::isType(const std::string& name) const {
  return name == "DCComponent" || DCObject::isType(name);
}

DCComponent& DCComponent::rename(const std::string& newName) {
  name_ = newName;
  return *this;
}

DCComponent& DCComponent::setName(const std::string& name) {
  name_ = name;
  return *this;
}

std::string DCComponent::fullName() const {
  const auto* parent = dynamic_cast<const DCComponent*>(owner());
  return parent == nullptr ? name_ : parent->fullName() + ":" + name_;
}

DCComponent* DCComponent::component(const std::string& name) const {
  const auto it = components_.find(Tessam::toUpper(name));
  return it == components_.end() ? nullptr : it->second;
}

bool DCComponent::hasComponent(const std::string& name) const {
  return components_.count(Tessam::toUpper(name)) != 0;
}

bool DCComponent::canCreateSubcomponents() const { return false; }

DCComponent* DCComponent::createComponent(const std::string&) { return nullptr; }

DCComponent& DCComponent::addComponent(DCComponent* component, bool) {
  components_[component->name()] = component;
  return *this;
}

DCComponent& DCComponent::removeComponent(const std::string& name) {
  const auto it = components_.find(Tessam::toUpper(name));
  if (it == components_.end()) {
    throw std::logic_error(removeError(name));
  }
  DCComponent* removed = it->second;
  components_.erase(it);
  removed->prepareToDestroy();
  delete removed;
  return *this;
}

DCComponent& DCComponent::removeComponentPermanently(const std::string& name) {
  DCComponent* removed = component(name);
  if (removed == nullptr) {
    throw std::logic_error(removeError(name));
  }
  removed->removePermanently();
  return removeComponent(name);
}

DCComponent& DCComponent::removePermanently() {
  if (!canRemovePermanently()) {
    throw std::runtime_error("ERROR: component can not be removed permanently.");
  }
  // Depth first, in map order. Each entry leaves the map as its component is destroyed,
  // so a subtree whose removal throws half-way leaves no dangling entry behind.
  while (!components_.empty()) {
    const auto it = components_.begin();
    DCComponent* child = it->second;
    child->removePermanently();
    components_.erase(it);
    child->prepareToDestroy();
    delete child;
  }
  return *this;
}

bool DCComponent::canRemovePermanently() const {
  return std::all_of(components_.begin(), components_.end(),
                     [](const auto& entry) { return entry.second->canRemovePermanently(); });
}

bool DCComponent::canRename() const { return false; }

std::string DCComponent::getDisplayTableNames() const { return {}; }

std::string DCComponent::getDisplayTableColumns(const std::string&) const { return {}; }

std::string DCComponent::getDisplayTableData(const std::string&, std::uint32_t,
                                             std::uint32_t) const {
  return {};
}

DCComponent& DCComponent::logError(std::uint32_t code, const std::string& text) {
  ErrorLog* log = ErrorLog::current();
  if (log != nullptr && log->isLoggingEnabled()) {
    log->logError(code, name_ + ":" + text);
  }
  return *this;
}

DCComponent& DCComponent::logSysError(std::uint32_t code, const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  const std::string text = Tessam::formatCutV(fmt, args);
  va_end(args);
  return logError(code, text);
}

bool DCComponent::isNotLastComponent(const std::string& line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos) {
    return false;
  }
  // A parameter assignment whose value holds a colon (a time of day) is not a path.
  const std::size_t equals = line.find('=');
  if (equals != std::string::npos && equals < colon) {
    return false;
  }
  if (colon + 1 == line.size()) {
    return colon != 0;
  }
  // A URL or a drive path ("C:\TEMP", "ftp://") in an argument is not a path.
  const char next = line[colon + 1];
  return next != '/' && next != '\\';
}

bool DCComponent::isValidComponentName(const std::string& name) {
  // The name may become a file name in the component's profile directory: it must not
  // name that directory, its parent, or a place outside it.
  if (name.empty() || name == "." || name == "..") {
    return false;
  }
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos;
}

std::string DCComponent::routeToSubcomponent(const std::string& command,
                                             std::uint32_t accessLevel,
                                             const std::string& userName) {
  const std::size_t colon = command.find(':');
  const std::string head = Tessam::toUpper(std::string_view(command).substr(0, colon));
  // The rest keeps the case in which it arrived; each component upper-cases its own copy.
  const std::string rest = colon == std::string::npos ? std::string() : command.substr(colon + 1);
  const std::string name = Tessam::strip(head);
  if (name.empty()) {
    return processInput(rest, accessLevel, userName);
  }
  DCComponent* next = component(name);
  if (next == nullptr) {
    return "ERROR: component not found : " + head;
  }
  return next->processInput(rest, accessLevel, userName);
}

std::string DCComponent::processInput(const std::string& command, std::uint32_t accessLevel,
                                      const std::string& userName) {
  if (command.empty()) {
    return kEmptyCommandReply;
  }
  const std::string line = Tessam::toUpper(command);
  if (isNotLastComponent(line)) {
    return routeToSubcomponent(command, accessLevel, userName);
  }
  const bool isOperator = accessLevel >= kOperatorLevel;

  if (startsWith(line, kName)) {
    return name_;
  }
  if (startsWith(line, kRemoveComponent)) {
    if (!isOperator) return kOperatorOnlyReply;
    removeComponent(line.substr(kRemoveComponent.size()));
    return kOkReply;
  }
  if (startsWith(line, kAddComponent)) {
    if (!isOperator) return kOperatorOnlyReply;
    return addComponentReply(line.substr(kAddComponent.size()));
  }
  if (startsWith(line, kRemovePermanently)) {
    if (!isOperator) return kOperatorOnlyReply;
    return removePermanentlyReply(line.substr(kRemovePermanently.size()));
  }
  if (startsWith(line, kComponents)) {
    if (!isOperator) return kOperatorOnlyReply;
    return componentsReply(line, accessLevel);
  }
  if (startsWith(line, kCapabilities)) {
    return getDisplayTableNames().empty() ? "PARAMETERS1," : "PARAMETERS1,TABLES";
  }
  if (startsWith(line, kProperties)) {
    std::string reply;
    const auto append = [&reply](const char* property) {
      if (!reply.empty()) reply += ',';
      reply += property;
    };
    if (canRename()) append("RENAME");
    if (canRemovePermanently()) append("REMOVE");
    if (canCreateSubcomponents()) append("ADD");
    return reply;
  }
  if (startsWith(line, kRename)) {
    if (!isOperator) return kOperatorOnlyReply;
    return renameReply(line);
  }
  if (startsWith(line, kParameters)) {
    return {};
  }
  if (startsWith(line, kGetTables)) {
    return getDisplayTableNames();
  }
  if (startsWith(line, kGetRecordFields)) {
    return recordFieldsReply(line);
  }
  if (startsWith(line, kGetRecords)) {
    return recordsReply(line);
  }
  return kUnknownCommandReply + line;
}

std::string DCComponent::addComponentReply(const std::string& name) {
  if (name.empty() || hasComponent(name)) {
    return "ERROR: Component name can not be empty or duplicated";
  }
  if (!isValidComponentName(name)) {
    return kInvalidNameReply + name;
  }
  std::unique_ptr<DCComponent> created(createComponent(name));
  if (!created) {
    return "ERROR: Component not created";
  }
  // Held until registered, so a failing initialisation leaves nothing behind.
  created->initialize();
  addComponent(created.release(), true);
  return kOkReply;
}

std::string DCComponent::removePermanentlyReply(const std::string& name) {
  // Filed under exactly the text given (upper case, not stripped).
  const auto it = components_.find(name);
  if (it == components_.end()) {
    return "ERROR: unknown component";
  }
  if (!it->second->canRemovePermanently()) {
    return "ERROR: component can not be removed";
  }
  removeComponentPermanently(name);
  return kOkReply;
}

std::string DCComponent::renameReply(const std::string& line) {
  const std::vector<std::string> words = Tessam::parseWords(line, kWordSeparator, kQuotes);
  if (words.size() != 3) {
    return "ERROR: invalid number of parameters";
  }
  const std::string& oldName = words[1];
  const std::string& newName = words[2];
  if (!hasComponent(oldName)) {
    return kComponentNotFoundReply;
  }
  if (hasComponent(newName)) {
    return "ERROR: component with such name already exists";
  }
  if (!isValidComponentName(newName)) {
    return kInvalidNameReply + newName;
  }
  DCComponent* renamed = component(oldName);
  // Renamed first: a configurable component renames its stored configuration here and
  // may throw, and then the map must still file it under the old name.
  renamed->rename(newName);
  components_.erase(Tessam::toUpper(oldName));
  components_[newName] = renamed;
  return "Component renamed";
}

std::vector<DCComponent*> DCComponent::componentsListing(std::uint32_t accessLevel) const {
  std::vector<std::pair<std::string, DCComponent*>> listed;
  for (const auto& [key, child] : components_) {
    if (child->isVisible() && child->visibilityLevel() <= accessLevel) {
      listed.emplace_back(child->type(), child);
    }
  }
  // Stable: within one type name the map order stays.
  std::stable_sort(listed.begin(), listed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DCComponent*> ordered;
  ordered.reserve(listed.size());
  for (const auto& entry : listed) {
    ordered.push_back(entry.second);
  }
  return ordered;
}

std::string DCComponent::listingLine(const std::string& name, const std::string& type,
                                     std::size_t numberOfComponents) {
  return name + "#" + type + "#" + std::to_string(numberOfComponents) + "\r\n";
}

bool DCComponent::listingRange(const std::string& line, std::uint32_t& first,
                               std::uint32_t& count) {
  const std::vector<std::string> words = Tessam::words(line);
  if (words.size() < 3) {
    return false;
  }
  first = toUnsigned32(words[1]);
  count = toUnsigned32(words[2]);
  return true;
}

bool DCComponent::inListingRange(std::size_t position, std::uint32_t first, std::uint32_t count) {
  return position >= first &&
         static_cast<std::uint64_t>(position) < static_cast<std::uint64_t>(first) + count;
}

std::string DCComponent::componentsReply(const std::string& line,
                                         std::uint32_t accessLevel) const {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
  const bool paged = listingRange(line, first, count);
  std::string reply;
  std::size_t position = 0;
  for (const DCComponent* child : componentsListing(accessLevel)) {
    ++position;
    if (!paged || inListingRange(position, first, count)) {
      reply += listingLine(child->name(), child->type(), child->numberOfComponents());
    }
  }
  return reply;
}

std::string DCComponent::recordFieldsReply(const std::string& line) const {
  const std::vector<std::string> words = Tessam::parseWords(line, kWordSeparator, kQuotes);
  if (words.size() != 4) {
    return "ERROR: invalid number of command parameters:" + std::to_string(words.size());
  }
  return getDisplayTableColumns(words[3]);
}

std::string DCComponent::recordsReply(const std::string& line) const {
  const std::vector<std::string> words = Tessam::parseWords(line, kWordSeparator, kQuotes);
  if (words.size() != 5) {
    return "ERROR: invalid number of command parameters";
  }
  return getDisplayTableData(words[2], toUnsigned32(words[3]), toUnsigned32(words[4]));
}

}  // namespace Application
