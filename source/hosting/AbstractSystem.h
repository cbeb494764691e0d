#ifndef SOURCE_HOSTING_ABSTRACTSYSTEM_H
#define SOURCE_HOSTING_ABSTRACTSYSTEM_H

// A system: a configurable subtree of a given type that a product plugs into the
// application. It is created by the system factory of its type and has its own error
// manager and its own collection of nested systems ("SYSTEMS", read from its sub-profile
// followed by "/SYSTEMS"). The framework's "DUMMY" systems are plain AbstractSystems;
// products derive their own.
//
// Parameter "OPERATIONAL" (Boolean, no default, runtime-changeable): stored in the
// application "SYSTEM" of the system's sub-profile. Each time it takes a value the
// system tells the systems of its nested collection whether their owner is operational
// (one level down; they do not pass it further by themselves).
//
// Ownership: the tree holds the error manager and the nested collection. The system
// owns the factory it was created by (handed over by its collection) and destroys it
// with itself.
//
// Threads: initialised on the thread that builds the tree; the flags are atomics, so
// isOperational() may be asked from any thread.

#include <atomic>
#include <memory>
#include <string>

#include "components/DCConfigurableComponent.h"

namespace Application {

class SystemFactory;
class SystemCollection;
class ErrorManager;

class AbstractSystem : public DCConfigurableComponent {
 public:
  // factory: the factory that creates this system's members; not owned until
  // adoptFactory() hands it over. Visible, visibility level 10.
  AbstractSystem(SystemFactory* factory, const KeyLocation& location, DCObject* owner,
                 const std::string& name);
  ~AbstractSystem() override;

  // Own virtual operation: records whether the owning system is operational.
  virtual AbstractSystem& ownerConfiguredInOut(bool configuredIn);

  // The configurable initialisation; the error manager (when the factory supplies
  // one); the nested collection, which creates the nested systems; then "OPERATIONAL".
  AbstractSystem& initialize() override;
  std::string type() const override;  // "AbstractSystem"
  bool isType(const std::string& name) const override;
  // "OPERATIONAL": passes the value to every nested system, in the collection's order.
  AbstractSystem& parameterModified(DCParameter& parameter) override;

  SystemFactory& factory() const { return *factory_; }
  // Null before initialize(), or when the factory supplied none.
  SystemCollection* systems() const { return systems_; }
  ErrorManager* errorManager() const { return errorManager_; }

  // Operational itself and its owner operational. A system that no owning system has
  // told otherwise counts its owner as operational, so a top-level system is
  // operational exactly when its own "OPERATIONAL" is YES.
  bool isOperational() const { return operational_.load() && ownerConfiguredIn_.load(); }

  // Takes over the factory this system was created by (as a rule the same object as
  // factory()) and destroys it with the system.
  AbstractSystem& adoptFactory(std::unique_ptr<SystemFactory> factory);

 private:
  SystemFactory* factory_;                        // see ownedFactory_
  std::unique_ptr<SystemFactory> ownedFactory_;   // the creating factory, once adopted
  SystemCollection* systems_ = nullptr;           // not owned: registered in the tree
  std::atomic<bool> operational_{false};          // target of "OPERATIONAL"
  std::atomic<bool> ownerConfiguredIn_{true};
  ErrorManager* errorManager_ = nullptr;          // not owned: registered in the tree
};

}  // namespace Application

#endif  // SOURCE_HOSTING_ABSTRACTSYSTEM_H
