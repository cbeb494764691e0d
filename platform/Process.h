#ifndef PLATFORM_PROCESS_H
#define PLATFORM_PROCESS_H

// Process-wide settings of the running program: the processors its threads may run on,
// and the drives it can list.
//
// Processors are numbered from 0; a mask has bit n set for processor n. Only the first
// 64 processors can be named this way.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Tessam {

// Restricts every thread of the process to the processors of the mask; threads started
// later inherit it from the thread that starts them. Threads that end meanwhile are
// passed over. Throws std::system_error (with the OS's error number, e.g. EINVAL for a
// mask that names no usable processor) when the first thread refuses the mask; the
// affinity is then unchanged.
void setProcessAffinity(std::uint64_t mask);

// The mask of processors of every thread of the process, by OS thread id. For tests
// and diagnostics.
std::map<int, std::uint64_t> threadAffinities();

// The number of processors the system is configured with.
unsigned processorCount();

// The roots of the drives the directory listing offers: on Linux the one root "/".
std::vector<std::string> logicalDrives();

}  // namespace Tessam

#endif  // PLATFORM_PROCESS_H
