/*
 * Turns inotify events below a directory into a list of paths. An inotify watch does not reach
 * into subdirectories, so the constructor walks the tree and gives the directories it keeps a
 * watch each; a map leads from the watch number in an event back to a path. Reading the changes
 * drains the descriptor and also extends or shrinks that map as directories come and go.
 */
#include "support/ChangeWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>

namespace fuzz {

namespace {

constexpr std::uint32_t kEvents = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_DELETE |
                                  IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF;

}  // namespace

ChangeWatch::ChangeWatch(const std::string& directory, std::set<std::string> leftOut)
    : top_(directory), leftOut_(std::move(leftOut)) {
  descriptor_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (descriptor_ < 0) throw std::system_error(errno, std::generic_category(), "inotify_init1");
  watch(top_);
}

ChangeWatch::~ChangeWatch() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

void ChangeWatch::watch(const std::string& directory) {
  const int handle = ::inotify_add_watch(descriptor_, directory.c_str(), kEvents | IN_ONLYDIR);
  if (handle < 0) {
    throw std::system_error(errno, std::generic_category(), "cannot watch " + directory);
  }
  directories_[handle] = directory;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    if (directory == top_ && leftOut_.count(name) != 0) continue;
    // Symbolic links are not followed, which keeps the walk inside the tree and free of cycles.
    if (entry.is_directory(error) && !entry.is_symlink(error)) watch(entry.path().string());
  }
}

std::vector<std::string> ChangeWatch::changes() {
  std::vector<std::string> paths;
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    const ssize_t count = ::read(descriptor_, buffer, sizeof buffer);
    if (count <= 0) break;  // EAGAIN: nothing more
    for (ssize_t at = 0; at < count;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      // Records vary in length: a 16-byte header with a len of 16 puts the next record 32 bytes
      // on.
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      // An overflow event carries the watch number -1, so the lookup below would silently drop it.
      if ((event->mask & IN_Q_OVERFLOW) != 0) {
        paths.push_back("(changes lost: the event queue overflowed)");
        continue;
      }
      const auto found = directories_.find(event->wd);
      if (found == directories_.end()) continue;
      const std::string directory = found->second;
      // The last event of a watch the kernel has removed; its number leads nowhere from here on.
      if ((event->mask & IN_IGNORED) != 0) {
        directories_.erase(found);
        continue;
      }
      const std::string name = event->len > 0 ? std::string(event->name) : std::string();
      if (directory == top_ && leftOut_.count(name) != 0) continue;
      const std::string path = name.empty() ? directory : directory + "/" + name;
      paths.push_back(path);
      if ((event->mask & IN_CREATE) != 0 && (event->mask & IN_ISDIR) != 0) {
        try {
          watch(path);
        } catch (const std::system_error&) {
          // Gone again already: its creation is reported, which is what counts.
        }
      }
    }
  }
  return paths;
}

}  // namespace fuzz
