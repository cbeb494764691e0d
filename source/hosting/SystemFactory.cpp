/*
 * Makes the parts of one system on demand and reports a failed allocation of the object as null.
 * createSystem() has to succeed before createSystemCollection(), which takes the recorded system
 * as its owner through owner().
 */
#include "hosting/SystemFactory.h"

#include <new>
#include <stdexcept>

#include "hosting/AbstractSystem.h"
#include "hosting/SystemCollection.h"
#include "logging/ErrorManager.h"

namespace Application {

SystemFactory::~SystemFactory() = default;

AbstractSystem* SystemFactory::createSystem(const KeyLocation& location, DCObject* owner,
                                            const char* name) {
  AbstractSystem* system = new (std::nothrow) AbstractSystem(this, location, owner, name);
  // A failed allocation leaves the system recorded before in place, so owner() goes on returning
  // that one.
  if (system != nullptr) {
    owner_ = system;
  }
  return system;
}

SystemCollection* SystemFactory::createSystemCollection(const KeyLocation& location) {
  return new (std::nothrow) SystemCollection(location, &owner());
}

SystemFactory* SystemFactory::createSystemFactory(const std::string& /*systemType*/) {
  return nullptr;
}

ErrorManager* SystemFactory::createErrorManager(const KeyLocation& location, DCObject* owner) {
  // The catch covers allocations inside the constructor too; other exceptions reach the caller.
  try {
    return new ErrorManager(location, owner);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

AbstractSystem& SystemFactory::owner() const {
  if (owner_ == nullptr) {
    throw std::logic_error("the system factory has not created a system yet");
  }
  return *owner_;
}

}  // namespace Application
