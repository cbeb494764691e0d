#ifndef SOURCE_HOSTING_SYSTEMFACTORY_H
#define SOURCE_HOSTING_SYSTEMFACTORY_H

// Creates the members of one kind of system: the system itself, its nested systems
// collection and its error manager. The application factory hands out one per system
// type ("DUMMY" in the framework); a product derives its own for its types.
//
// Like every factory it owns nothing it creates: each operation returns a new object,
// neither initialised nor registered. The factory itself is handed to the system it was
// obtained for, which keeps it alive and destroys it with itself (see AbstractSystem).

#include <string>

namespace Application {

class DCObject;
class AbstractSystem;
class SystemCollection;
class ErrorManager;
class KeyLocation;

class SystemFactory {
 public:
  SystemFactory() = default;
  virtual ~SystemFactory();
  SystemFactory(const SystemFactory&) = delete;
  SystemFactory& operator=(const SystemFactory&) = delete;

  // A plain AbstractSystem built with this factory; recorded as the owner of the
  // collection that createSystemCollection() builds next.
  virtual AbstractSystem* createSystem(const KeyLocation& location, DCObject* owner,
                                       const char* name);
  // A SystemCollection at the location whose owner is the system created last.
  virtual SystemCollection* createSystemCollection(const KeyLocation& location);
  // Null: the plain factory knows no nested system types.
  virtual SystemFactory* createSystemFactory(const std::string& systemType);
  // An error manager at the location with the owner (the system); null when memory
  // runs out.
  virtual ErrorManager* createErrorManager(const KeyLocation& location, DCObject* owner);

 protected:
  // The system recorded by createSystem(). Throws std::logic_error before the first one.
  AbstractSystem& owner() const;

 private:
  AbstractSystem* owner_ = nullptr;  // not owned: the system created last
};

}  // namespace Application

#endif  // SOURCE_HOSTING_SYSTEMFACTORY_H
