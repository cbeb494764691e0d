/*
 * Builds each component with one allocation through createOrNull() and hands the raw pointer to
 * the caller. The operations without an owner parameter attach their object to the recorded
 * application, apart from the system factory, which takes no owner. That pointer is null until
 * createApplication() or recordApplication() has run, so the application has to come first. The
 * client manager alone gets further wiring before it is returned.
 */
#include "hosting/DCApplicationFactory.h"

#include <memory>

#include "hosting/DCApplication.h"
#include "hosting/ExecutionEnviroment.h"
#include "hosting/SystemCollection.h"
#include "hosting/SystemFactory.h"
#include "logging/ErrorManager.h"
#include "logging/LogFile.h"
#include "purging/FilePurger.h"
#include "purging/PurgerManager.h"
#include "remote/ApplicationClientMessageHandler.h"
#include "remote/ClientManager.h"
#include "remote/SecuritySystem.h"
#include "remote/TelnetDaemon.h"
#include "statistics/DCStatistics.h"
#include "statistics/StatisticsManager.h"
#include "threads/ThreadManager.h"

namespace Application {

DCApplicationFactory::~DCApplicationFactory() = default;

DCApplication* DCApplicationFactory::createApplication() {
  DCApplication* application = createOrNull<DCApplication>(*this);
  // Recorded only once the constructor has returned, so a call back into this factory from that
  // constructor still sees the earlier owner. A failed allocation leaves the earlier owner in
  // place.
  if (application != nullptr) owner_ = application;
  return application;
}

LogFile* DCApplicationFactory::createLogFile() { return createOrNull<LogFile>(owner()); }

ThreadManager* DCApplicationFactory::createThreadManager() {
  return createOrNull<ThreadManager>(owner());
}

TelnetDaemon* DCApplicationFactory::createTelnetDaemon() {
  return createOrNull<TelnetDaemon>(owner());
}

ClientManager* DCApplicationFactory::createClientManager() {
  ClientManager* manager = createOrNull<ClientManager>(owner());
  if (manager == nullptr) return nullptr;
  // The standard handler comes from this factory, so that a product's own
  // createApplicationClientHandler is the one its manager starts with.
  manager->setHandlerCreator([this](DCObject* handlerOwner) {
    // The lambda holds a plain pointer to this factory, which must therefore live as long as the
    // manager can call it. The call is virtual, and a null result simply becomes an empty
    // unique_ptr.
    return std::unique_ptr<ClientMessageHandler>(createApplicationClientHandler(handlerOwner));
  });
  // Its workers wait for the end of start-up, as the telnet daemon's do; once posted,
  // the signal stays posted for a manager made later.
  if (const auto* application = dynamic_cast<const DCApplication*>(owner())) {
    // The pointer is borrowed: the semaphore belongs to the application. With no application
    // recorded the cast gives null and no start signal is set.
    manager->setStartSignal(application->initializationSemaphore());
  }
  return manager;
}

ErrorManager* DCApplicationFactory::createErrorManager(const KeyLocation& location,
                                                       DCObject* owner) {
  // The parameter hides the member function owner(), so the new object is attached to the
  // component the caller names and not to the application.
  return createOrNull<ErrorManager>(location, owner);
}

SecuritySystem* DCApplicationFactory::createSecuritySystem() {
  return createOrNull<SecuritySystem>(owner());
}

ClientMessageHandler* DCApplicationFactory::createApplicationClientHandler(DCObject* owner) {
  return createOrNull<ApplicationClientMessageHandler>(owner);
}

DCStatistics* DCApplicationFactory::createStatistics(const KeyLocation& location, DCObject* owner,
                                                     const char* name) {
  // A null name is passed on as an empty string, so the constructor never sees a null pointer
  // here.
  return createOrNull<DCStatistics>(location, owner, name != nullptr ? name : "");
}

PurgerManager* DCApplicationFactory::createPurgerManager() {
  return createOrNull<PurgerManager>(owner());
}

PurgerTask* DCApplicationFactory::createPurger(const std::string&, const KeyLocation& location,
                                               DCObject* owner, const char* name) {
  // A file purger whatever the type text: the framework has no other kind.
  return createOrNull<FilePurger>(location, owner, name != nullptr ? name : "", false);
}

SystemCollection* DCApplicationFactory::createSystemCollection(const KeyLocation& location) {
  return createOrNull<SystemCollection>(location, owner());
}

SystemFactory* DCApplicationFactory::createSystemFactory(const std::string& systemType) {
  // The whole text, byte for byte: "dummy" or "DUMMY " are other types.
  if (systemType != "DUMMY") return nullptr;
  // Ownership passes to the caller: SystemCollection holds the factory in a unique_ptr and then
  // gives it to the system it made. For a null result it logs the unknown type and skips that
  // system.
  return createOrNull<SystemFactory>();
}

ExecutionEnviroment* DCApplicationFactory::createExecutionEnviroment(const KeyLocation& location) {
  return createOrNull<ExecutionEnviroment>(location, owner());
}

StatisticsManager* DCApplicationFactory::createStatisticsManager(const KeyLocation& location,
                                                                 DCObject* owner) {
  return createOrNull<StatisticsManager>(location, owner);
}

// Defined here because the conversion to the base pointer needs the complete DCApplication type,
// which the header only declares.
DCObject* DCApplicationFactory::owner() const { return owner_; }

DCApplicationFactory& DCApplicationFactory::recordApplication(DCApplication& application) {
  owner_ = &application;
  return *this;
}

}  // namespace Application
