#ifndef SOURCE_HOSTING_DCAPPLICATIONFACTORY_H
#define SOURCE_HOSTING_DCAPPLICATIONFACTORY_H

// Creates the application root and every standard component. A product derives from it,
// overrides what it replaces or leaves out (returning null where the start-up allows
// it) and appends creating operations of its own after the last one here.
//
// A factory never owns what it creates: each operation returns a new object, neither
// initialised nor registered; the caller initialises it and adds it to a component.
// The factory must outlive the application it created (the application keeps a
// pointer to it). Out of memory yields null.
//
// The error manager, its statistics manager and statistics are made here; the client
// manager too, though the framework's start-up never asks for one.

#include <new>
#include <string>
#include <utility>

namespace Application {

class DCObject;
class DCApplication;
class LogFile;
class ThreadManager;
class TelnetDaemon;
class ClientManager;
class ErrorManager;
class SecuritySystem;
class ClientMessageHandler;
class DCStatistics;
class PurgerManager;
class PurgerTask;
class SystemCollection;
class SystemFactory;
class ExecutionEnviroment;
class StatisticsManager;
class KeyLocation;

class DCApplicationFactory {
 public:
  DCApplicationFactory() = default;
  virtual ~DCApplicationFactory();
  DCApplicationFactory(const DCApplicationFactory&) = delete;
  DCApplicationFactory& operator=(const DCApplicationFactory&) = delete;

  // A DCApplication built with this factory; recorded as the owner of everything the
  // no-argument operations create.
  virtual DCApplication* createApplication();
  virtual LogFile* createLogFile();
  virtual ThreadManager* createThreadManager();
  virtual TelnetDaemon* createTelnetDaemon();
  virtual ClientManager* createClientManager();
  virtual ErrorManager* createErrorManager(const KeyLocation& location, DCObject* owner);
  virtual SecuritySystem* createSecuritySystem();
  virtual ClientMessageHandler* createApplicationClientHandler(DCObject* owner);
  virtual DCStatistics* createStatistics(const KeyLocation& location, DCObject* owner,
                                         const char* name);
  virtual PurgerManager* createPurgerManager();
  virtual PurgerTask* createPurger(const std::string& purgerType, const KeyLocation& location,
                                   DCObject* owner, const char* name);
  virtual SystemCollection* createSystemCollection(const KeyLocation& location);
  // A new SystemFactory for the type "DUMMY" (exact, whole text); null otherwise.
  virtual SystemFactory* createSystemFactory(const std::string& systemType);
  virtual ExecutionEnviroment* createExecutionEnviroment(const KeyLocation& location);
  virtual StatisticsManager* createStatisticsManager(const KeyLocation& location,
                                                     DCObject* owner);

 protected:
  // The application created by createApplication(); null until then.
  DCObject* owner() const;
  // For a product's createApplication(): records its application as the owner.
  DCApplicationFactory& recordApplication(DCApplication& application);

  // A new T, or null when memory runs out, as every creating operation promises.
  template <typename T, typename... Args>
  static T* createOrNull(Args&&... args) {
    try {
      return new T(std::forward<Args>(args)...);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }

 private:
  DCApplication* owner_ = nullptr;  // not owned
};

}  // namespace Application

#endif  // SOURCE_HOSTING_DCAPPLICATIONFACTORY_H
