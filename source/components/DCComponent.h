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
// Threads: the tree takes no lock. Commands may arrive from the local console and from
// several telnet connections at once; components changed by commands while their own
// tasks run protect their own state.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "components/DCObject.h"

namespace Application {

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
  // answer the first match; otherwise hand the line unchanged to the base class.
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

  // Display tables. Names separated by line feeds; columns separated by single blanks,
  // a heading with blanks in double quotes; data rows from record first to last
  // (counted from 1, last 0 = to the end) separated by line feeds, every value in
  // double quotes, values separated by single blanks. All empty here.
  virtual std::string getDisplayTableNames() const;
  virtual std::string getDisplayTableColumns(const std::string& table) const;
  virtual std::string getDisplayTableData(const std::string& table, std::uint32_t first,
                                          std::uint32_t last) const;

  const std::string& name() const { return name_; }
  DCComponent& setName(const std::string& name);
  // The names from the root down to this component joined by ":". An owner that is not
  // a DCComponent ends the chain as if there were none.
  std::string fullName() const;
  bool isVisible() const { return (properties_ & kVisible) != 0; }
  std::uint32_t visibilityLevel() const { return visibilityLevel_; }
  std::uint32_t properties() const { return properties_; }
  std::size_t numberOfComponents() const { return components_.size(); }
  const std::map<std::string, DCComponent*>& components() const { return components_; }
  // The subcomponent filed under the upper-cased name, or null.
  DCComponent* component(const std::string& name) const;

 protected:
  // Fixed reply texts of the command language, for subclasses to reuse.
  static constexpr const char* kOkReply = "OK";
  static constexpr const char* kEmptyCommandReply = "ERROR: empty command string";
  static constexpr const char* kOperatorOnlyReply =
      "ERROR: this command can only be issued by operator";
  static constexpr const char* kUnknownCommandReply = "ERROR: unknown command ";  // + line
  static constexpr const char* kComponentNotFoundReply = "ERROR: component not found";
  static constexpr const char* kInvalidNameReply = "ERROR: invalid component name ";  // + name

  // The subcomponents' map, writable for subclasses.
  std::map<std::string, DCComponent*>& mutableComponents() { return components_; }

  // Called on a subcomponent by removeComponent() and removePermanently() just before
  // they destroy it, while the object is still whole. Components that other threads
  // reach (a task on its worker) cut those ties here, since by the time a base class
  // destructor runs the derived parts are already gone. Nothing here.
  virtual void prepareToDestroy() {}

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

  // Whether an operator may give this name to a component whose name may become a file
  // name: not empty, not "." or "..", and without "/", "\" or a NUL byte.
  static bool isValidComponentName(const std::string& name);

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
  std::string componentsReply(const std::string& line, std::uint32_t accessLevel) const;
  std::string addComponentReply(const std::string& name);
  std::string removePermanentlyReply(const std::string& name);
  std::string renameReply(const std::string& line);
  std::string recordFieldsReply(const std::string& line) const;
  std::string recordsReply(const std::string& line) const;

  // Registered subcomponents by name. Removal destroys them; the destructor does not.
  std::map<std::string, DCComponent*> components_;
  std::string name_;
  std::uint32_t properties_;
  std::uint32_t visibilityLevel_;
};

}  // namespace Application

#endif  // SOURCE_COMPONENTS_DCCOMPONENT_H
