#ifndef PRODUCT_ZEDAZUVOAPPLICATION_H
#define PRODUCT_ZEDAZUVOAPPLICATION_H

// The product's application root: the framework's standard components, then the
// zedazuvo manager (reboot tasks), the file-transfer manager (file movers) and the
// file-transfer log. Everything else (commands, type, shutdown) is the framework's.
//
// The three product components are standard components: the application keeps a pointer
// to each (file movers and purgers reach the log through fileTransferLog() while they
// run), so no command removes or renames them.

#include "hosting/DCApplication.h"

namespace Zedazuvo {

class ZedazuvoFactory;
class ZedazuvoManager;
class FileTransferManager;
class FileTransferLog;

class ZedazuvoApplication : public Application::DCApplication {
 public:
  // factory: not owned, outlives the application.
  explicit ZedazuvoApplication(ZedazuvoFactory& factory);
  ~ZedazuvoApplication() override;

  // The framework's start-up, then the two managers (each builds its tasks from its
  // profile) and the transfer log, each initialised and registered in turn. An exception
  // leaves at once; what was created stays registered.
  ZedazuvoApplication& initialize() override;

  // The process-wide application when it is the product's, else null.
  static ZedazuvoApplication* instance();

  ZedazuvoFactory& zedazuvoFactory() const { return factory_; }
  // Valid once initialize() has created them.
  ZedazuvoManager& zedazuvoManager() const { return *zedazuvoManager_; }
  FileTransferManager& fileTransferManager() const { return *fileTransferManager_; }
  FileTransferLog& fileTransferLog() const { return *fileTransferLog_; }
  // The same, or null before start-up created it.
  FileTransferLog* fileTransferLogPointer() const { return fileTransferLog_; }

 private:
  ZedazuvoFactory& factory_;
  // Not owned: each is registered in the tree, which holds it. Null until created.
  ZedazuvoManager* zedazuvoManager_ = nullptr;
  FileTransferManager* fileTransferManager_ = nullptr;
  FileTransferLog* fileTransferLog_ = nullptr;
};

}  // namespace Zedazuvo

#endif  // PRODUCT_ZEDAZUVOAPPLICATION_H
