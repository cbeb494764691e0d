/*
 * Turns the worker loop's pause into a no-op.
 */
#include "threads/NoSleepThread.h"

namespace Application {

// The requested time is ignored, however large.
NoSleepThread& NoSleepThread::sleep(std::uint32_t) { return *this; }

}  // namespace Application
