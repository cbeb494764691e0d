#ifndef SOURCE_COMPONENTS_DCCOMPONENT_H
#define SOURCE_COMPONENTS_DCCOMPONENT_H

// A named node of the component tree: it holds named subcomponents, answers the text
// command language through processInput() and may publish display tables.
//
// Ownership: the components map refers to the registered subcomponents. Removing one
// (removeComponent, removeComponentPermanently, removePermanently) destroys it; the
// destructor only drops the references, so subcomponents still registered when a
// component is destroyed are not destroyed with it.
//
// Names: the constructor stores the name upper-cased; setName() and rename() store the
// text unchanged. hasComponent(), component(), removeComponent() and
// removeComponentPermanently() upper-case the name they are given before the lookup.
// addComponent() files a component under its own current name.
//
// Threads: commands arrive from the local console, from several telnet connections and
// from tasks at once. The structure (every components map, the names under which
// components are filed, owner links) is guarded by the process-wide TreeLock: lookups
// and listings hold it shared, structural changes exclusive (see TreeLock.h and
// docs/LOCKING.md). A command routed to a subcomponent pins it (ComponentRef), so a
// removal that unregisters it meanwhile waits, outside every lock, until the command has
// left it before destroying it. A component's own name has a leaf lock of its own, so
// that log lines and full names can be read while a RENAME changes it. Each component has
// a command lock for commands that must not interleave on it (parameter changes).

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "components/DCObject.h"
#include "components/ErrorLog.h"

namespace Application {

class DCComponent;

// A pinned subcomponent: while a ComponentRef refers to it, a component that was
// unregistered is not destroyed (its remover waits). Obtained under the tree lock;
// movable, not copyable. Empty when the lookup found nothing.
class ComponentRef {
 public:
  ComponentRef() = default;
  explicit ComponentRef(DCComponent* component);  // pins; called under the tree lock
  ~ComponentRef();
  ComponentRef(ComponentRef&& other) noexcept;
  ComponentRef& operator=(ComponentRef&& other) noexcept;
  ComponentRef(const ComponentRef&) = delete;
  ComponentRef& operator=(const ComponentRef&) = delete;

  DCComponent* get() const { return component_; }
  DCComponent* operator->() const { return component_; }
  DCComponent& operator*() const { return *component_; }
  explicit operator bool() const { return component_ != nullptr; }

 private:
  DCComponent* component_ = nullptr;
};

class DCComponent : public DCObject {
 public:
  // Access levels tested by the commands.
  static constexpr std::uint32_t kOperatorLevel = 10;
  static constexpr std::uint32_t kAdministratorLevel = 20;
  static constexpr std::uint32_t kInstallerLevel = 30;
  // The level of every line typed at the local console.
  static constexpr std::uint32_t kConsoleLevel = 100;

  // Property bits of a component.
  static constexpr std::uint32_t kVisible = 2;

  // Does not register the new component with its owner. owner: not owned.
  DCComponent(DCObject* owner, const std::string& name, std::uint32_t properties = kVisible,
              std::uint32_t visibilityLevel = kOperatorLevel);
  // Drops the references to the registered subcomponents without destroying them.
  ~DCComponent() override;

  // Does nothing here; subclasses read parameters, create subcomponents, start threads.
  DCComponent& initialize() override;
  std::string type() const override;  // "DCComponent"
  bool isType(const std::string& name) const override;

  // Sets the name to the text unchanged. Does not re-file the component in its
  // parent's map; the caller does that.
  virtual DCComponent& rename(const std::string& newName);

  // Answers one command line (without its line end) issued at the access level by the
  // user; the reply is the whole answer without a prompt. A path at the start of the
  // line ("A:B:COMMAND") hands the rest down the tree. Refusals are replies beginning
  // "ERROR: "; nothing is caught here, so exceptions of the operations called (for
  // instance removeComponent() of an unknown name) reach the caller.
  //
  // Overrides follow one convention: if isNotLastComponent() is true for the line, hand
  // it unchanged to the base class at once; otherwise match the upper-cased line against
  // the class's own command words (a word matches when the line begins with it) and
  // answer the first match; otherwise hand the line unchanged to the base class. The
  // words an override answers are those its commandEntries() lists (HELP shows them).
  virtual std::string processInput(const std::string& command, std::uint32_t accessLevel,
                                   const std::string& userName);

  // Whether a subcomponent is filed under the upper-cased name.
  virtual bool hasComponent(const std::string& name) const;
  // False here; managers that create children on command answer true.
  virtual bool canCreateSubcomponents() const;
  // A new subcomponent of the kind this parent holds, with this component as owner and
  // the given name, neither initialised nor registered; the caller owns it. Null when
  // this parent cannot create one (always here).
  virtual DCComponent* createComponent(const std::string& name);
  // Files the component under its current name, replacing (without destroying) any
  // entry of that name, and takes over its destruction on removal. The flag (true for
  // children created from configuration or by command, false for fixed parts) is for
  // overriding managers. Returns this component.
  virtual DCComponent& addComponent(DCComponent* component, bool flag);
  // Unregisters and destroys the subcomponent. Throws std::logic_error
  // "ERROR: DCComponent::removeComponent(): can not remove component <name>" when none
  // is filed under the upper-cased name; the map is then unchanged.
  virtual DCComponent& removeComponent(const std::string& name);
  // Removes the subcomponent's stored configuration (its removePermanently()), then
  // removeComponent(name). Throws like removeComponent() for an unknown name.
  virtual DCComponent& removeComponentPermanently(const std::string& name);
  // Removes the whole subtree permanently, depth first, destroying every subcomponent.
  // Throws std::runtime_error "ERROR: component can not be removed permanently." when
  // canRemovePermanently() is false (then nothing is removed).
  virtual DCComponent& removePermanently();
  // True when every subcomponent answers true (a leaf answers true). Components that
  // must stay override it.
  virtual bool canRemovePermanently() const;
  // False here; only shapes the PROPERTIES reply.
  virtual bool canRename() const;

  // One command word of the component, as HELP describes it.
  struct CommandEntry {
    std::string word;         // what the line begins with, in capitals: "ADD COMPONENT"
    std::uint32_t level;      // the least access level: 0 (anyone), 10, 20 or 30
    std::string form;         // the word with its arguments: "ADD COMPONENT <name>"
    std::string example;      // one whole command line: "ADD COMPONENT NIGHTLY"
    std::string description;  // one line, without "#"
  };
  // The command words this component answers: those of DCComponent first, then each
  // class's own after its base's, in the order in which that class tries them (see
  // withOwnCommands()). HELP lists them; an override of processInput() that adds or
  // drops a word overrides this as well.
  virtual std::vector<CommandEntry> commandEntries() const;

  // Display tables. Names separated by line feeds; columns separated by single blanks,
  // a heading with blanks in double quotes; data rows from record first to last
  // (counted from 1, last 0 = to the end) separated by line feeds, every value in
  // double quotes, values separated by single blanks. All empty here.
  virtual std::string getDisplayTableNames() const;
  virtual std::string getDisplayTableColumns(const std::string& table) const;
  virtual std::string getDisplayTableData(const std::string& table, std::uint32_t first,
                                          std::uint32_t last) const;

  // Longest command line that processInput() runs; longer ones are refused unrun.
  static constexpr std::size_t kMaxCommandLength = 65536;

  // A copy: another thread may rename the component meanwhile.
  std::string name() const;
  DCComponent& setName(const std::string& name);
  // The names from the root down to this component joined by ":". An owner that is not
  // a DCComponent ends the chain as if there were none.
  std::string fullName() const;
  bool isVisible() const { return (properties_ & kVisible) != 0; }
  std::uint32_t visibilityLevel() const { return visibilityLevel_; }
  std::uint32_t properties() const { return properties_; }
  // The number of subcomponents; takes the tree lock shared.
  std::size_t numberOfComponents() const;
  // The map itself: only for a caller that holds the tree lock (either mode).
  const std::map<std::string, DCComponent*>& components() const { return components_; }
  // The subcomponent filed under the upper-cased name, or null. Takes the tree lock
  // shared; the pointer stays valid only while the component stays registered, so
  // callers that use it beyond the lookup take findComponent() instead.
  DCComponent* component(const std::string& name) const;
  // The same, pinned.
  ComponentRef findComponent(const std::string& name) const;
  // Every subcomponent in map order, pinned.
  std::vector<ComponentRef> pinnedComponents() const;

  // A standard component is one the application's start-up creates and keeps a pointer
  // to: its parent refuses REMOVE COMPONENT, REMOVE PERMANENTLY and RENAME of it.
  DCComponent& markStandard() {
    standard_.store(true, std::memory_order_release);
    return *this;
  }
  bool isStandard() const { return standard_.load(std::memory_order_acquire); }

  // Held by commands that must not interleave on this component: verify, store, apply
  // and notify of a parameter change, listings that read parameters, creating a
  // configurable subcomponent. Taken before the tree lock, never under it (except for a
  // component nobody else can reach yet). Recursive: a change re-enters it when it
  // refreshes this component's own defaults. Across components the order is: a manager's
  // default component, then the manager, then its children.
  std::recursive_mutex& commandLock() const { return commandLock_; }

  // Unregisters nothing: destroys a component that its remover has already unregistered
  // (under the exclusive tree lock). Waits until no command is pinned to it, removes its
  // subtree deepest first, calls prepareToDestroy() and deletes it. Must be called
  // without the tree lock (std::logic_error otherwise).
  static void destroyUnregistered(DCComponent* component);

 protected:
  // Fixed reply texts of the command language, for subclasses to reuse.
  static constexpr const char* kOkReply = "OK";
  static constexpr const char* kEmptyCommandReply = "ERROR: empty command string";
  static constexpr const char* kOperatorOnlyReply =
      "ERROR: this command can only be issued by operator";
  static constexpr const char* kUnknownCommandReply = "ERROR: unknown command ";  // + line
  static constexpr const char* kComponentNotFoundReply = "ERROR: component not found";
  static constexpr const char* kInvalidNameReply = "ERROR: invalid component name ";  // + name
  static constexpr const char* kCommandTooLongReply =
      "ERROR: command line longer than 65536 bytes";

  // The base's command entries with the class's own appended. An own word that a base
  // entry begins with (or equals) hides that entry, since an override tries its own
  // words first: the base entry is dropped (replaced, for the same word).
  static std::vector<CommandEntry> withOwnCommands(std::vector<CommandEntry> base,
                                                   std::vector<CommandEntry> own);

  // Whether a subcomponent is filed under the upper-cased name, or a RENAME is moving one
  // to it. Takes the tree lock shared.
  bool isNameTaken(const std::string& name) const;
  // Initialises a fixed part of this component and registers it (addComponent with the
  // flag false). When the initialisation throws it is registered all the same, so that
  // what it has started (workers, a listener) goes with this component, and the
  // exception goes on.
  DCComponent& initializeAndAdd(DCComponent& component);
  // Files a new, initialised component (addComponent with the flag true) unless its name
  // was taken meanwhile; then destroys it and answers false. Either way created ends
  // empty. Without the tree lock held.
  bool fileIfNameFree(std::unique_ptr<DCComponent>& created);

  // The subcomponents' map, writable for subclasses that hold the tree lock exclusive.
  std::map<std::string, DCComponent*>& mutableComponents() { return components_; }

  // What the parent answers instead of a structural command on the child, or empty when
  // it may go ahead. kind is one of the command words below. Here: standard components
  // refuse all three. Called under the exclusive tree lock; an override may read the
  // tree (shared guards re-enter) but must not take a command lock.
  enum class Change { Remove, RemovePermanently, Rename };
  virtual std::string structuralRefusal(const DCComponent& child, Change kind) const;

  // Called on a subcomponent by removeComponent() and removePermanently() just before
  // they destroy it, while the object is still whole. Components that other threads
  // reach (a task on its worker) cut those ties here, since by the time a base class
  // destructor runs the derived parts are already gone. Nothing here.
  virtual void prepareToDestroy() {}
  // Called on a component being torn down before its subcomponents are destroyed. A
  // component whose own work reaches its subcomponents (a task on its worker) stops that
  // work here. Nothing here.
  virtual void prepareToLoseSubcomponents() {}

  // Writes "NAME:text" with the code (error level) to the installed ErrorLog when
  // logging is enabled; otherwise does nothing.
  DCComponent& logError(std::uint32_t code, const std::string& text);
  // printf-style; the text is cut at 4095 characters, then passed to logError().
  DCComponent& logSysError(std::uint32_t code, const char* fmt, ...)
      __attribute__((format(printf, 3, 4)));

  // Whether the line is a path to be routed further: it holds a ":" that is not
  // preceded by an "=", and the ":" is either the last character (but not the only
  // leading one) or is not followed by "/" or "\".
  static bool isNotLastComponent(const std::string& line);

  // Whether an operator may give this name to a new or renamed component, whose name may
  // become a file name: the stored-name rule of the configuration store, and not
  // "DEFAULT" (the name of a manager's default component).
  static bool isValidComponentName(const std::string& name);
  // The name of a manager's default component, never a subcomponent's.
  static constexpr const char* kDefaultComponentName = "DEFAULT";

  // Routes a line for which isNotLastComponent() is true: the stripped text before the
  // first ":" names the subcomponent (empty: this component itself) that processes the
  // rest in the case in which it arrived. Unknown names answer
  // "ERROR: component not found : <upper-cased text before the ':'>".
  std::string routeToSubcomponent(const std::string& command, std::uint32_t accessLevel,
                                  const std::string& userName);

  // The subcomponents listed by COMPONENTS at the level: visible ones whose visibility
  // level is at most the level, ordered by type name (byte order), then by map order.
  std::vector<DCComponent*> componentsListing(std::uint32_t accessLevel) const;
  // One listing line: name, "#", type, "#", count in decimal, "\r\n".
  static std::string listingLine(const std::string& name, const std::string& type,
                                 std::size_t numberOfComponents);
  // The "first count" of a COMPONENTS line: the second and third blank-separated words
  // as unsigned decimals. False when the line holds fewer than three words.
  static bool listingRange(const std::string& line, std::uint32_t& first, std::uint32_t& count);
  // Whether the 1-based position lies in first .. first + count - 1.
  static bool inListingRange(std::size_t position, std::uint32_t first, std::uint32_t count);

 private:
  friend class ComponentRef;
  void pin() const { pins_.fetch_add(1, std::memory_order_seq_cst); }
  void unpin() const;
  // Marks the component unregistered and waits until no command is pinned to it. Never
  // under the tree lock (std::logic_error).
  void waitUntilUnpinned();
  // Removes the stored configuration of a subcomponent already unregistered (from key)
  // and destroys it. When the removal throws, it is filed under key again (destroyed when
  // the name was taken meanwhile) and the exception goes on.
  void removeUnregisteredPermanently(const std::string& key, DCComponent* removed);

  std::string removeComponentReply(const std::string& name);
  std::string componentsReply(const std::string& line, std::uint32_t accessLevel) const;
  std::string addComponentReply(const std::string& name);
  std::string removePermanentlyReply(const std::string& name);
  std::string renameReply(const std::string& line);
  std::string recordFieldsReply(const std::string& line) const;
  std::string recordsReply(const std::string& line) const;
  // HELP: the entries one a line, or the entry of the word after HELP.
  std::string helpReply(const std::string& line) const;

  // Registered subcomponents by name, under the tree lock. Removal destroys them; the
  // destructor does not.
  std::map<std::string, DCComponent*> components_;
  std::set<std::string> reservedNames_;  // new names of RENAMEs under way; tree lock
  mutable std::mutex nameLock_;  // guards name_; a leaf lock
  std::string name_;
  std::uint32_t properties_;
  std::uint32_t visibilityLevel_;
  std::atomic<bool> standard_{false};
  // Commands routed into this component now (ComponentRef). A remover waits for it to
  // drop to zero (waitUntilUnpinned).
  mutable std::atomic<int> pins_{0};
  mutable std::recursive_mutex commandLock_;
};

}  // namespace Application

#endif  // SOURCE_COMPONENTS_DCCOMPONENT_H
