/*
 * Extends the framework's start-up with three components, each made by the factory, kept in a
 * member and only then started, so its accessor already works while it starts.
 */
#include "product/ZedazuvoApplication.h"

#include "product/FileTransferLog.h"
#include "product/FileTransferManager.h"
#include "product/ZedazuvoFactory.h"
#include "product/ZedazuvoManager.h"

namespace Zedazuvo {

using Application::KeyLocation;

ZedazuvoApplication::ZedazuvoApplication(ZedazuvoFactory& factory)
    : DCApplication(factory), factory_(factory) {}

ZedazuvoApplication::~ZedazuvoApplication() = default;

ZedazuvoApplication* ZedazuvoApplication::instance() {
  // The cast turns a null pointer, or an application of another class, into null, so callers such
  // as ZedazuvoManager::createComponent() test the result.
  return dynamic_cast<ZedazuvoApplication*>(DCApplication::instance());
}

ZedazuvoApplication& ZedazuvoApplication::initialize() {
  DCApplication::initialize();

  // The managers before the log: their tasks look the log up only when they record a
  // transfer, which is after start-up.
  zedazuvoManager_ = requiredComponent(
      factory_.createZedazuvoManager(KeyLocation("MAIN", "ZEDAZUVO MANAGER", "")),
      "zedazuvo manager");
  startStandardComponent(*zedazuvoManager_);

  fileTransferManager_ = requiredComponent(
      factory_.createFileTransferManager(KeyLocation("MAIN", "FILE TRANSFER MANAGER", "")),
      "file transfer manager");
  startStandardComponent(*fileTransferManager_);

  // Until this assignment fileTransferLogPointer() gives null and fileTransferLog() must not be
  // called. The owner is passed here, whereas the managers get theirs from the factory's owner().
  fileTransferLog_ = requiredComponent(factory_.createFileTransferLog(
                                  KeyLocation("MAIN", "FILE TRANSFER LOG", ""), this,
                                  "FILE TRANSFER LOG"),
                              "file transfer log");
  startStandardComponent(*fileTransferLog_);
  return *this;
}

}  // namespace Zedazuvo
