/*
 * Hands a test's bare pointer to the program's own teardown as a unique_ptr, clearing the test's
 * copy first.
 */
#include "support/ApplicationTeardown.h"

#include <memory>

#include "hosting/ApplicationTeardown.h"
#include "hosting/DCApplication.h"

namespace support {

void destroyApplication(Application::DCApplication*& application) {
  std::unique_ptr<Application::DCApplication> owned(application);
  application = nullptr;
  Application::destroyApplication(owned);
}

}  // namespace support
