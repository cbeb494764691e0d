#ifndef SOURCE_PURGING_PURGERMANAGER_H
#define SOURCE_PURGING_PURGERMANAGER_H

// The component "PURGER MANAGER" below the application: it owns the purgers, one per
// section of the profile "PURGERS" built at start-up, and those an operator adds (each
// then gets a section of its own name, so the next start rebuilds it). A section named
// "DEFAULT" is never a purger of the tree: it becomes the manager's default component,
// whose values are the other purgers' defaults, and it never runs.
//
// The purgers themselves come from a creator the application hands over (its factory's
// createPurger), so a product's kind of purger is built wherever the manager builds
// one. Without a creator no purger is built.
//
// The manager has no parameters and cannot be removed permanently; its purgers can be
// removed and renamed.
//
// Threads: built and initialised on the start-up thread; afterwards commands (ADD,
// REMOVE, RENAME) reach it from the console and telnet threads under the rules of
// docs/LOCKING.md. The creator is set before initialize() and only read afterwards.

#include <functional>
#include <string>

#include "components/DCConfigurableComponent.h"

namespace Application {

class PurgerTask;

class PurgerManager : public DCConfigurableComponent {
 public:
  static constexpr const char* kName = "PURGER MANAGER";
  static constexpr const char* kProfile = "PURGERS";
  // The type text every purger is asked for.
  static constexpr const char* kFilePurgerType = "FILE";

  // Makes a new purger of the type, at the location, with the owner and name; neither
  // initialised nor registered. Null when it cannot.
  using PurgerCreator = std::function<PurgerTask*(const std::string& purgerType,
                                                  const KeyLocation& location, DCObject* owner,
                                                  const char* name)>;

  // owner: the application (not owned). Located at ("MAIN", "PURGER MANAGER", ""),
  // visible, visibility level 10.
  explicit PurgerManager(DCObject* owner);

  // Call before initialize().
  PurgerManager& setPurgerCreator(PurgerCreator creator);

  // The base initialisation (which asks createDefaultComponent for "DEFAULT"), then one
  // purger per section of "PURGERS" other than "DEFAULT", each initialised and added.
  PurgerManager& initialize() override;
  std::string type() const override;  // "PurgerManager"
  bool isType(const std::string& name) const override;
  bool canCreateSubcomponents() const override;  // true
  // A purger of the type "FILE" located at ("PURGERS", name, ""), from the creator;
  // uninitialised. Null without a creator or when it cannot be created.
  DCComponent* createComponent(const std::string& name) override;
  bool canRemovePermanently() const override;  // false
  // When "PURGERS" has a section of that name: the purger createComponent makes, marked
  // as the source of defaults only (it never runs). Otherwise null.
  DCConfigurableComponent* createDefaultComponent(const std::string& name) override;

 private:
  PurgerCreator creator_;
};

}  // namespace Application

#endif  // SOURCE_PURGING_PURGERMANAGER_H
