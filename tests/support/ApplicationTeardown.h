#ifndef TESTS_SUPPORT_APPLICATIONTEARDOWN_H
#define TESTS_SUPPORT_APPLICATIONTEARDOWN_H

// Taking down an application that a test built through the factory, with the component
// tree below it (the tree never destroys its registered components itself).

namespace Application {
class DCApplication;
}  // namespace Application

namespace support {

// Destroys the components below the application, then the application (which stops its
// workers), then the thread manager with its workers: tasks leave their workers while
// their owners still exist, and the application stops workers that still exist. The
// application is installed as the error log first, so nothing logs to a test's log that
// may be gone. Sets the pointer to null; does nothing when it is null.
void destroyApplication(Application::DCApplication*& application);

}  // namespace support

#endif  // TESTS_SUPPORT_APPLICATIONTEARDOWN_H
