#ifndef SOURCE_HOSTING_APPLICATIONTEARDOWN_H
#define SOURCE_HOSTING_APPLICATIONTEARDOWN_H

// Taking down a running application with its whole component tree: the one teardown,
// used by the service host at the end of a run and by the tests.

#include <memory>

namespace Application {

class DCApplication;

// The tree never destroys its registered components itself; this does, so that every
// component's destructor runs (files closed, tasks detached) and nothing is left for a
// leak checker. In this order:
// 1. the workers stop (their tasks are asked to stop) and are waited for, so that no
//    time slice runs while its task goes;
// 2. the components below the application go, the log file last of them (everything
//    else may still log while it goes);
// 3. the application (whose destructor stops the workers it knows, again);
// 4. the thread manager with its workers, whose loops have ended.
// When a worker does not end in time (a time slice that does not return), the tree is
// left as it is rather than pulled from under that slice; only the application goes.
// Call without holding any lock of the tree; null does nothing.
void destroyApplication(std::unique_ptr<DCApplication>& application);

}  // namespace Application

#endif  // SOURCE_HOSTING_APPLICATIONTEARDOWN_H
