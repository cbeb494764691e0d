#ifndef PRODUCT_ZEDAZUVOFACTORY_H
#define PRODUCT_ZEDAZUVOFACTORY_H

// The product's factory: builds the product's application root, leaves out the error
// manager and the systems collection, and creates the product's managers, tasks and
// transfer log. The hosting executable creates it first; it must outlive the application.
//
// Like every factory it owns nothing it creates: each operation returns a new object,
// neither initialised nor registered, or null when memory runs out.

#include <string>

#include "hosting/DCApplicationFactory.h"

namespace Application {
class DCObject;
class KeyLocation;
}  // namespace Application

namespace Zedazuvo {

class ZedazuvoManager;
class FileTransferManager;
class RebootTask;
class FileMover;
class FileTransferLog;

class ZedazuvoFactory : public Application::DCApplicationFactory {
 public:
  ZedazuvoFactory() = default;
  ~ZedazuvoFactory() override;

  // A ZedazuvoApplication, recorded as the owner of the managers created below.
  Application::DCApplication* createApplication() override;
  // Only when the configuration has its section ("MAIN/ERROR MANAGER"): then the
  // product keeps statistics. Otherwise null, and start-up skips it.
  Application::ErrorManager* createErrorManager(const Application::KeyLocation& location,
                                                Application::DCObject* owner) override;
  // A LimitingPurgerManager (no DEFAULT purger), and LoggingFilePurgers (each deletion
  // recorded in the file-transfer log) whatever the type text.
  Application::PurgerManager* createPurgerManager() override;
  Application::PurgerTask* createPurger(const std::string& purgerType,
                                        const Application::KeyLocation& location,
                                        Application::DCObject* owner, const char* name) override;
  // Null: the product has no systems.
  Application::SystemCollection* createSystemCollection(
      const Application::KeyLocation& location) override;

  // The product's own operations, in this order. The managers are owned by the recorded
  // application and named "ZEDAZUVO MANAGER" and "FILE TRANSFER MANAGER".
  virtual ZedazuvoManager* createZedazuvoManager(const Application::KeyLocation& location);
  virtual FileTransferManager* createFileTransferManager(const Application::KeyLocation& location);
  virtual RebootTask* createRebootTask(const Application::KeyLocation& location,
                                       Application::DCObject* owner, const std::string& name);
  // A FileMover (not auto-deleted).
  virtual FileMover* createFileMover(const Application::KeyLocation& location,
                                     Application::DCObject* owner, const std::string& name);
  virtual FileTransferLog* createFileTransferLog(const Application::KeyLocation& location,
                                                 Application::DCObject* owner,
                                                 const std::string& name);
};

}  // namespace Zedazuvo

#endif  // PRODUCT_ZEDAZUVOFACTORY_H
