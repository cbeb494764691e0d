#ifndef SOURCE_HOSTING_SYSTEMCOLLECTION_H
#define SOURCE_HOSTING_SYSTEMCOLLECTION_H

// The component "SYSTEMS": creates one system per sub-profile of its profile followed by
// "/SYSTEMS" (the top-level collection has an empty location, so its systems are the
// sub-profiles of "/SYSTEMS", which the store takes below its root like every profile
// name). Each sub-profile's application "SYSTEM" holds the key
// "TYPE" (the system type) and the system's parameters; the sub-profile's name is the
// system's name.
//
// The system factory for a type comes from the owning system's factory (nested
// collections) or else from the application's factory. An unknown type or a system that
// fails to initialise is logged at level 10 and left out; the others are created. A
// sub-profile without "SYSTEM" or without "TYPE" ends the initialisation with the
// configuration store's error.
//
// Threads: initialised on the thread that builds the tree; commands as for any
// configurable component.

#include <string>

#include "components/DCConfigurableComponent.h"

namespace Application {

class SystemCollection : public DCConfigurableComponent {
 public:
  // Name "SYSTEMS", visible, visibility level 30. owner: not owned.
  SystemCollection(const KeyLocation& location, DCObject* owner);
  ~SystemCollection() override;

  // Marks the application's collection; called before initialize().
  SystemCollection& setTopLevel();
  bool isTopLevel() const { return topLevel_; }

  // The configurable initialisation, then one system per sub-profile, in the order of
  // the store's sub-profile cursor.
  SystemCollection& initialize() override;
  std::string type() const override;  // "SystemCollection"
  bool isType(const std::string& name) const override;

 private:
  // location: (sub-profile path, "SYSTEM", "").
  void addSystem(const KeyLocation& location);

  bool topLevel_ = false;
};

}  // namespace Application

#endif  // SOURCE_HOSTING_SYSTEMCOLLECTION_H
