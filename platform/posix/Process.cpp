#include "platform/Process.h"

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <system_error>

namespace Tessam {

namespace {

// The ids of the threads of this process at the moment of the call.
std::set<int> threadIds() {
  std::set<int> ids;
  DIR* directory = ::opendir("/proc/self/task");
  if (directory == nullptr) {
    const int err = errno;
    throw std::system_error(err, std::generic_category(), "cannot open directory /proc/self/task");
  }
  while (const dirent* entry = ::readdir(directory)) {
    char* end = nullptr;
    const long id = std::strtol(entry->d_name, &end, 10);
    if (end != entry->d_name && *end == '\0' && id > 0) {
      ids.insert(static_cast<int>(id));
    }
  }
  ::closedir(directory);
  return ids;
}

cpu_set_t toCpuSet(std::uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (unsigned cpu = 0; cpu < 64; ++cpu) {
    if ((mask >> cpu) & 1U) CPU_SET(cpu, &set);
  }
  return set;
}

}  // namespace

void setProcessAffinity(std::uint64_t mask) {
  const cpu_set_t set = toCpuSet(mask);
  // The calling thread first: if the kernel refuses the mask, nothing has changed yet.
  if (::sched_setaffinity(0, sizeof set, &set) != 0) {
    const int err = errno;
    throw std::system_error(err, std::generic_category(), "cannot set the process affinity");
  }
  // A thread started during a pass by a thread not yet changed inherits the old mask
  // and may be missing from that pass's listing: walk again until a pass finds no
  // thread it has not seen. Threads only start so fast, so this ends.
  std::set<int> done;
  for (;;) {
    bool found = false;
    for (const int id : threadIds()) {
      if (!done.insert(id).second) continue;
      found = true;
      // ESRCH: the thread ended meanwhile. Other refusals leave that thread as it was
      // (the first thread accepted the mask, so the mask itself is valid).
      ::sched_setaffinity(id, sizeof set, &set);
    }
    if (!found) break;
  }
}

std::map<int, std::uint64_t> threadAffinities() {
  std::map<int, std::uint64_t> masks;
  for (const int id : threadIds()) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(id, sizeof set, &set) != 0) continue;  // ended meanwhile
    std::uint64_t mask = 0;
    for (unsigned cpu = 0; cpu < 64; ++cpu) {
      if (CPU_ISSET(cpu, &set)) mask |= std::uint64_t{1} << cpu;
    }
    masks[id] = mask;
  }
  return masks;
}

unsigned processorCount() {
  const long count = ::sysconf(_SC_NPROCESSORS_CONF);
  return count > 0 ? static_cast<unsigned>(count) : 1U;
}

std::vector<std::string> logicalDrives() { return {"/"}; }

}  // namespace Tessam
