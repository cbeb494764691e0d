#include "hosting/DCApplicationFactory.h"

#include "hosting/DCApplication.h"
#include "hosting/ExecutionEnviroment.h"
#include "hosting/SystemCollection.h"
#include "hosting/SystemFactory.h"
#include "logging/LogFile.h"
#include "purging/FilePurger.h"
#include "purging/PurgerManager.h"
#include "remote/SecuritySystem.h"
#include "remote/TelnetDaemon.h"
#include "threads/ThreadManager.h"

namespace Application {

DCApplicationFactory::~DCApplicationFactory() = default;

DCApplication* DCApplicationFactory::createApplication() {
  DCApplication* application = createOrNull<DCApplication>(*this);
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

ClientManager* DCApplicationFactory::createClientManager() { return nullptr; }

ErrorManager* DCApplicationFactory::createErrorManager(const KeyLocation&, DCObject*) {
  return nullptr;
}

SecuritySystem* DCApplicationFactory::createSecuritySystem() {
  return createOrNull<SecuritySystem>(owner());
}

ClientMessageHandler* DCApplicationFactory::createApplicationClientHandler(DCObject*) {
  return nullptr;
}

DCStatistics* DCApplicationFactory::createStatistics(const KeyLocation&, DCObject*, const char*) {
  return nullptr;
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
  return createOrNull<SystemFactory>();
}

ExecutionEnviroment* DCApplicationFactory::createExecutionEnviroment(const KeyLocation& location) {
  return createOrNull<ExecutionEnviroment>(location, owner());
}

StatisticsManager* DCApplicationFactory::createStatisticsManager(const KeyLocation&, DCObject*) {
  return nullptr;
}

DCObject* DCApplicationFactory::owner() const { return owner_; }

DCApplicationFactory& DCApplicationFactory::recordApplication(DCApplication& application) {
  owner_ = &application;
  return *this;
}

}  // namespace Application
