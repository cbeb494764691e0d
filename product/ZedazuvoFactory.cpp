/*
 * Decides which concrete classes the framework and the product run with. createApplication() has
 * to come first, because it records the application that owner() later hands to the managers;
 * tasks, purgers and the transfer log take their owner from the caller. The product's own classes
 * are built through createOrNull(), so callers must be ready for null.
 */
#include "product/ZedazuvoFactory.h"

#include "configuration/Configuration.h"
#include "product/FileMover.h"
#include "product/FileTransferLog.h"
#include "product/FileTransferManager.h"
#include "product/LimitingPurgerManager.h"
#include "product/LoggingFilePurger.h"
#include "product/RebootTask.h"
#include "product/ZedazuvoApplication.h"
#include "product/ZedazuvoManager.h"

namespace Zedazuvo {

using Application::DCObject;
using Application::KeyLocation;

ZedazuvoFactory::~ZedazuvoFactory() = default;

Application::DCApplication* ZedazuvoFactory::createApplication() {
  ZedazuvoApplication* application = createOrNull<ZedazuvoApplication>(*this);
  // Skipped when creation failed, as there is nothing to record. The manager operations take no
  // owner argument and depend on this record.
  if (application != nullptr) recordApplication(*application);
  return application;
}

Application::ErrorManager* ZedazuvoFactory::createErrorManager(const KeyLocation& location,
                                                               DCObject* owner) {
  // Tests only that the section is present, not what it holds. With it, the framework's own error
  // manager is built unchanged.
  if (!Application::Configuration::config().hasApplication(location)) return nullptr;
  return DCApplicationFactory::createErrorManager(location, owner);
}

Application::PurgerManager* ZedazuvoFactory::createPurgerManager() {
  return createOrNull<LimitingPurgerManager>(owner());
}

Application::PurgerTask* ZedazuvoFactory::createPurger(const std::string&,
                                                       const KeyLocation& location,
                                                       DCObject* owner, const char* name) {
  // The type text is ignored, so a request for another kind of purger still gets this one. A null
  // name becomes an empty one, because building a std::string from a null pointer is undefined
  // behaviour.
  return createOrNull<LoggingFilePurger>(location, owner, name != nullptr ? name : "", false);
}

Application::SystemCollection* ZedazuvoFactory::createSystemCollection(const KeyLocation&) {
  return nullptr;
}

ZedazuvoManager* ZedazuvoFactory::createZedazuvoManager(const KeyLocation& location) {
  return createOrNull<ZedazuvoManager>(location, owner(), "ZEDAZUVO MANAGER");
}

FileTransferManager* ZedazuvoFactory::createFileTransferManager(const KeyLocation& location) {
  return createOrNull<FileTransferManager>(location, owner(), "FILE TRANSFER MANAGER");
}

RebootTask* ZedazuvoFactory::createRebootTask(const KeyLocation& location, DCObject* owner,
                                              const std::string& name) {
  return createOrNull<RebootTask>(location, owner, name);
}

FileMover* ZedazuvoFactory::createFileMover(const KeyLocation& location, DCObject* owner,
                                            const std::string& name) {
  return createOrNull<FileMover>(location, owner, name, false);
}

FileTransferLog* ZedazuvoFactory::createFileTransferLog(const KeyLocation& location,
                                                        DCObject* owner,
                                                        const std::string& name) {
  return createOrNull<FileTransferLog>(location, owner, name);
}

}  // namespace Zedazuvo
