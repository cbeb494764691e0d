#ifndef TESTS_SUPPORT_APPLICATIONTEARDOWN_H
#define TESTS_SUPPORT_APPLICATIONTEARDOWN_H

// Taking down an application that a test built through the factory, with the component
// tree below it (the tree never destroys its registered components itself).

namespace Application {
class DCApplication;
}  // namespace Application

namespace support {

// The program's own teardown (hosting/ApplicationTeardown.h) for an application a test
// holds by a bare pointer. Sets the pointer to null; does nothing when it is null.
void destroyApplication(Application::DCApplication*& application);

}  // namespace support

#endif  // TESTS_SUPPORT_APPLICATIONTEARDOWN_H
