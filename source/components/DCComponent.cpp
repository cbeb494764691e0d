#include "components/DCComponent.h"

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <memory>
#include <stdexcept>
#include <utility>

#include "components/ErrorLog.h"
#include "components/TreeLock.h"
#include "configuration/StoredName.h"
#include "platform/Strings.h"

namespace Application {

namespace {

using Tessam::startsWith;

// Removers waiting for the commands inside a component to leave it (waitUntilUnpinned).
// Unpinning wakes them through this condition only while there are any.
std::atomic<int> pinWaiters{0};
std::mutex pinMutex;
std::condition_variable pinReleased;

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
constexpr std::string_view kHelp = "HELP";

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

ComponentRef::ComponentRef(DCComponent* component) : component_(component) {
  if (component_ != nullptr) component_->pin();
}

ComponentRef::~ComponentRef() {
  if (component_ != nullptr) component_->unpin();
}

ComponentRef::ComponentRef(ComponentRef&& other) noexcept : component_(other.component_) {
  other.component_ = nullptr;
}

ComponentRef& ComponentRef::operator=(ComponentRef&& other) noexcept {
  if (this != &other) {
    if (component_ != nullptr) component_->unpin();
    component_ = other.component_;
    other.component_ = nullptr;
  }
  return *this;
}

void DCComponent::unpin() const {
  // Once the count is down, the remover may destroy the component at once: nothing of it
  // is touched after the decrement. Sequentially consistent with waitUntilUnpinned():
  // either the remover sees this drop, or this thread sees a remover waiting and wakes
  // it, through the process-wide condition (a lost wake-up is excluded by its mutex).
  if (pins_.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
      pinWaiters.load(std::memory_order_seq_cst) != 0) {
    std::lock_guard<std::mutex> guard(pinMutex);
    pinReleased.notify_all();
  }
}

DCComponent::~DCComponent() {
  // Registered subcomponents live on: the running tree is taken down with the process.
  components_.clear();
}

void DCComponent::waitUntilUnpinned() {
  TreeLock::expectNotHeld("waiting for commands to leave a component");
  pinWaiters.fetch_add(1, std::memory_order_seq_cst);
  {
    std::unique_lock<std::mutex> lock(pinMutex);
    pinReleased.wait(lock, [this] { return pins_.load(std::memory_order_seq_cst) == 0; });
  }
  pinWaiters.fetch_sub(1, std::memory_order_seq_cst);
}

void DCComponent::destroyUnregistered(DCComponent* component) {
  if (component == nullptr) return;
  component->waitUntilUnpinned();
  component->prepareToLoseSubcomponents();
  // Children first: a subcomponent left registered would keep pointing at its owner.
  while (true) {
    DCComponent* child = nullptr;
    {
      TreeLock::Exclusive lock;
      if (component->components_.empty()) break;
      const auto last = std::prev(component->components_.end());
      child = last->second;
      component->components_.erase(last);
    }
    destroyUnregistered(child);
  }
  component->prepareToDestroy();
  delete component;
}

DCComponent& DCComponent::initialize() { return *this; }

std::string DCComponent::type() const { return "DCComponent"; }

bool DCComponent::isType(const std::string& name) const {
  return name == "DCComponent" || DCObject::isType(name);
}

DCComponent& DCComponent::rename(const std::string& newName) {
  return setName(newName);
}

std::string DCComponent::name() const {
  std::lock_guard<std::mutex> guard(nameLock_);
  return name_;
}

DCComponent& DCComponent::setName(const std::string& name) {
  std::lock_guard<std::mutex> guard(nameLock_);
  name_ = name;
  return *this;
}

std::string DCComponent::fullName() const {
  // Owners outlive their subcomponents (a subtree is destroyed deepest first), so the
  // walk needs no tree lock; each name is read under its own lock.
  const auto* parent = dynamic_cast<const DCComponent*>(owner());
  return parent == nullptr ? name() : parent->fullName() + ":" + name();
}

std::size_t DCComponent::numberOfComponents() const {
  TreeLock::Shared lock;
  return components_.size();
}

DCComponent* DCComponent::component(const std::string& name) const {
  TreeLock::Shared lock;
  const auto it = components_.find(Tessam::toUpper(name));
  return it == components_.end() ? nullptr : it->second;
}

ComponentRef DCComponent::findComponent(const std::string& name) const {
  TreeLock::Shared lock;
  const auto it = components_.find(Tessam::toUpper(name));
  return ComponentRef(it == components_.end() ? nullptr : it->second);
}

std::vector<ComponentRef> DCComponent::pinnedComponents() const {
  TreeLock::Shared lock;
  std::vector<ComponentRef> pinned;
  pinned.reserve(components_.size());
  for (const auto& entry : components_) pinned.emplace_back(entry.second);
  return pinned;
}

bool DCComponent::hasComponent(const std::string& name) const {
  TreeLock::Shared lock;
  return components_.count(Tessam::toUpper(name)) != 0;
}

bool DCComponent::isNameTaken(const std::string& name) const {
  TreeLock::Shared lock;
  const std::string key = Tessam::toUpper(name);
  return components_.count(key) != 0 || reservedNames_.count(key) != 0;
}

std::string DCComponent::structuralRefusal(const DCComponent& child, Change kind) const {
  if (!child.isStandard()) return {};
  return kind == Change::Rename ? "ERROR: component can not be renamed"
                                : "ERROR: component can not be removed";
}

bool DCComponent::canCreateSubcomponents() const { return false; }

DCComponent* DCComponent::createComponent(const std::string&) { return nullptr; }

DCComponent& DCComponent::addComponent(DCComponent* component, bool) {
  TreeLock::Exclusive lock;
  components_[component->name()] = component;
  return *this;
}

DCComponent& DCComponent::initializeAndAdd(DCComponent& component) {
  try {
    component.initialize();
  } catch (...) {
    addComponent(&component, false);
    throw;
  }
  return addComponent(&component, false);
}

DCComponent& DCComponent::removeComponent(const std::string& name) {
  DCComponent* removed = nullptr;
  {
    TreeLock::Exclusive lock;
    const auto it = components_.find(Tessam::toUpper(name));
    if (it == components_.end()) {
      throw std::logic_error(removeError(name));
    }
    removed = it->second;
    components_.erase(it);
  }
  destroyUnregistered(removed);
  return *this;
}

DCComponent& DCComponent::removeComponentPermanently(const std::string& name) {
  DCComponent* removed = nullptr;
  std::string key;
  {
    TreeLock::Exclusive lock;
    const auto it = components_.find(Tessam::toUpper(name));
    if (it == components_.end()) {
      throw std::logic_error(removeError(name));
    }
    removed = it->second;
    key = it->first;
    components_.erase(it);
  }
  removeUnregisteredPermanently(key, removed);
  return *this;
}

void DCComponent::removeUnregisteredPermanently(const std::string& key, DCComponent* removed) {
  // Unregistered first, so that no command reaches it while its configuration goes.
  try {
    removed->waitUntilUnpinned();
    removed->removePermanently();
  } catch (...) {
    // The store refused: the component stays as it was, filed again unless its name was
    // taken meanwhile.
    bool refiled = false;
    {
      TreeLock::Exclusive lock;
      refiled = components_.emplace(key, removed).second;
    }
    if (!refiled) destroyUnregistered(removed);
    throw;
  }
  destroyUnregistered(removed);
}

DCComponent& DCComponent::removePermanently() {
  if (!canRemovePermanently()) {
    throw std::runtime_error("ERROR: component can not be removed permanently.");
  }
  // Depth first, in map order. Each entry leaves the map before its component goes, so
  // a subtree whose removal throws half-way leaves no dangling entry behind.
  while (true) {
    DCComponent* child = nullptr;
    std::string key;
    {
      TreeLock::Exclusive lock;
      if (components_.empty()) break;
      const auto it = components_.begin();
      child = it->second;
      key = it->first;
      components_.erase(it);
    }
    removeUnregisteredPermanently(key, child);
  }
  return *this;
}

bool DCComponent::canRemovePermanently() const {
  TreeLock::Shared lock;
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
    log->logError(code, name() + ":" + text);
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
  return isValidStoredName(name) && name != kDefaultComponentName;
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
  // Pinned for the whole command: a removal meanwhile waits for it to end.
  const ComponentRef next = findComponent(name);
  if (!next) {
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
    return name();
  }
  if (startsWith(line, kRemoveComponent)) {
    if (!isOperator) return kOperatorOnlyReply;
    return removeComponentReply(line.substr(kRemoveComponent.size()));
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
  if (startsWith(line, kHelp)) {
    return helpReply(line);
  }
  return kUnknownCommandReply + line;
}

std::vector<DCComponent::CommandEntry> DCComponent::commandEntries() const {
  return {
      {"NAME", 0, "NAME", "NAME", "the name of this component"},
      {"REMOVE COMPONENT", kOperatorLevel, "REMOVE COMPONENT <name>", "REMOVE COMPONENT NIGHTLY",
       "unregisters and destroys a subcomponent; its stored settings stay"},
      {"ADD COMPONENT", kOperatorLevel, "ADD COMPONENT <name>", "ADD COMPONENT NIGHTLY",
       "creates, initialises and registers a subcomponent of the kind this component holds"},
      {"REMOVE PERMANENTLY", kOperatorLevel, "REMOVE PERMANENTLY <name>",
       "REMOVE PERMANENTLY NIGHTLY", "removes a subcomponent together with its stored settings"},
      {"COMPONENTS", kOperatorLevel, "COMPONENTS [<first> <count>]", "COMPONENTS",
       "lists the subcomponents: name, type and number of subcomponents on each line"},
      {"CAPABILITIES", 0, "CAPABILITIES", "CAPABILITIES",
       "PARAMETERS1, followed by TABLES when the component has display tables"},
      {"PROPERTIES", 0, "PROPERTIES", "PROPERTIES",
       "what may be done with this component: RENAME, REMOVE, ADD (comma-separated)"},
      {"RENAME", kOperatorLevel, "RENAME <old name> <new name>", "RENAME NIGHTLY 'LATE NIGHT'",
       "renames a subcomponent; a name with blanks goes in quotes"},
      {"PARAMETERS", 0, "PARAMETERS", "PARAMETERS", "lists the parameters (this one has none)"},
      {"GET TABLES", 0, "GET TABLES", "GET TABLES", "the names of the display tables, one a line"},
      {"GET RECORD FIELDS", 0, "GET RECORD FIELDS <table>", "GET RECORD FIELDS TASKS",
       "the column headings of a display table"},
      {"GET RECORDS", 0, "GET RECORDS <table> <first> <last>", "GET RECORDS TASKS 1 0",
       "the records first to last of a display table, counted from 1 (last 0: to the end)"},
      {"HELP", 0, "HELP [<command word>]", "HELP ADD COMPONENT",
       "the command words of this component with their levels, or the form and an example "
       "of one"},
  };
}

std::vector<DCComponent::CommandEntry> DCComponent::withOwnCommands(
    std::vector<CommandEntry> base, std::vector<CommandEntry> own) {
  std::vector<CommandEntry> entries;
  entries.reserve(base.size() + own.size());
  std::vector<bool> placed(own.size(), false);
  for (CommandEntry& inherited : base) {
    // An own entry of the same word takes the base entry's place in the listing.
    const auto same = std::find_if(own.begin(), own.end(), [&](const CommandEntry& entry) {
      return entry.word == inherited.word;
    });
    if (same != own.end()) {
      entries.push_back(*same);
      placed[static_cast<std::size_t>(same - own.begin())] = true;
      continue;
    }
    // Matching is by beginning and the own words are tried first: a base word that
    // begins with one of them is never reached.
    const bool hidden = std::any_of(own.begin(), own.end(), [&](const CommandEntry& entry) {
      return startsWith(inherited.word, entry.word);
    });
    if (!hidden) entries.push_back(std::move(inherited));
  }
  for (std::size_t i = 0; i < own.size(); ++i) {
    if (!placed[i]) entries.push_back(std::move(own[i]));
  }
  return entries;
}

std::string DCComponent::helpReply(const std::string& line) const {
  const std::vector<CommandEntry> entries = commandEntries();
  // The word may be typed with several blanks between its parts.
  std::string word;
  for (const std::string& part : Tessam::words(std::string_view(line).substr(kHelp.size()))) {
    if (!word.empty()) word += ' ';
    word += part;
  }
  if (word.empty()) {
    std::string reply;
    for (const CommandEntry& entry : entries) {
      reply += entry.word + "#" + std::to_string(entry.level) + "#" + entry.description + "\r\n";
    }
    return reply;
  }
  for (const CommandEntry& entry : entries) {
    if (entry.word == word) {
      return "FORM: " + entry.form + "\r\nEXAMPLE: " + entry.example +
             "\r\nLEVEL: " + std::to_string(entry.level) + "\r\nDESCRIPTION: " +
             entry.description + "\r\n";
    }
  }
  return "ERROR: no command word " + word + " at this component";
}

std::string DCComponent::removeComponentReply(const std::string& name) {
  {
    TreeLock::Shared lock;
    const auto it = components_.find(Tessam::toUpper(name));
    if (it != components_.end()) {
      const std::string refusal = structuralRefusal(*it->second, Change::Remove);
      if (!refusal.empty()) return refusal;
    }
  }
  // An unknown name throws, as designed; so does a component removed meanwhile.
  removeComponent(name);
  return kOkReply;
}

std::string DCComponent::addComponentReply(const std::string& name) {
  if (name.empty() || isNameTaken(name)) {
    return "ERROR: Component name can not be empty or duplicated";
  }
  if (!isValidComponentName(name)) {
    return kInvalidNameReply + name;
  }
  std::unique_ptr<DCComponent> created(createComponent(name));
  if (!created) {
    return "ERROR: Component not created";
  }
  // Held until registered, so a failing initialisation leaves nothing behind. It is
  // initialised outside the tree lock (a task looks up its worker there).
  created->initialize();
  return fileIfNameFree(created) ? kOkReply
                                 : "ERROR: Component name can not be empty or duplicated";
}

bool DCComponent::fileIfNameFree(std::unique_ptr<DCComponent>& created) {
  {
    TreeLock::Exclusive lock;
    // Another command may have filed the name meanwhile.
    if (!isNameTaken(created->name())) {
      addComponent(created.release(), true);
      return true;
    }
  }
  destroyUnregistered(created.release());
  return false;
}

std::string DCComponent::removePermanentlyReply(const std::string& name) {
  {
    TreeLock::Shared lock;
    // Filed under exactly the text given (upper case, not stripped).
    const auto it = components_.find(name);
    if (it == components_.end()) {
      return "ERROR: unknown component";
    }
    if (name == kDefaultComponentName || !it->second->canRemovePermanently()) {
      return "ERROR: component can not be removed";
    }
    const std::string refusal = structuralRefusal(*it->second, Change::RemovePermanently);
    if (!refusal.empty()) return refusal;
  }
  // Checked again by removeComponentPermanently's callee, removePermanently(); a
  // component removed meanwhile throws like an unknown one.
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
  const ComponentRef renamed = findComponent(oldName);
  if (!renamed) {
    return kComponentNotFoundReply;
  }
  if (!isValidComponentName(newName)) {
    return hasComponent(newName) ? "ERROR: component with such name already exists"
                                 : kInvalidNameReply + newName;
  }
  // No parameter change of the component may run while its configuration moves.
  std::lock_guard<std::recursive_mutex> commands(renamed->commandLock());
  {
    TreeLock::Exclusive lock;
    const auto current = components_.find(Tessam::toUpper(oldName));
    if (current == components_.end() || current->second != renamed.get()) {
      return kComponentNotFoundReply;
    }
    if (isNameTaken(newName)) {
      return "ERROR: component with such name already exists";
    }
    const std::string refusal = structuralRefusal(*renamed, Change::Rename);
    if (!refusal.empty()) return refusal;
    reservedNames_.insert(newName);
  }
  // Renamed outside the tree lock (a task's rename waits for its running slice), with
  // the new name reserved; then re-filed. A configurable component renames its stored
  // configuration here and may throw: then it keeps the old name and its entry.
  try {
    renamed->rename(newName);
  } catch (...) {
    TreeLock::Exclusive lock;
    reservedNames_.erase(newName);
    throw;
  }
  {
    TreeLock::Exclusive lock;
    reservedNames_.erase(newName);
    for (auto it = components_.begin(); it != components_.end(); ++it) {
      if (it->second == renamed.get()) {
        components_.erase(it);
        break;
      }
    }
    components_[newName] = renamed.get();
  }
  return "Component renamed";
}

std::vector<DCComponent*> DCComponent::componentsListing(std::uint32_t accessLevel) const {
  TreeLock::Shared lock;  // the caller holds it too while it uses the pointers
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
  TreeLock::Shared lock;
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
