#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "platform/posix/Descriptor.h"

namespace Tessam {

namespace {

[[noreturn]] void throwError(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

[[noreturn]] void throwErrno(const std::string& what) {
  const int error = errno;  // before building the text can change it
  throwError(error, what);
}

using posix::Descriptor;

std::string stripTrailingSeparators(const std::string& path) {
  std::string result = path;
  while (result.size() > 1 && result.back() == kDirectorySeparator) result.pop_back();
  return result;
}

std::string currentDirectory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    if (errno != ERANGE) throwErrno("cannot read the current directory");
    buffer.resize(buffer.size() * 2);
  }
}

// A name beside the target that no other writer of this process or another uses.
std::string temporaryNameBeside(const std::string& path) {
  static std::atomic<unsigned> counter{0};
  return path + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

void writeAll(int fd, const char* data, std::size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      throwErrno("cannot write " + path);
    }
    data += written;
    size -= static_cast<std::size_t>(written);
  }
}

// Files up to this size are copied through a buffer, larger ones in the kernel.
constexpr std::size_t kSmallCopyBytes = std::size_t{1} << 16;

// Copies the open source into the open target: copy_file_range where the kernel can do
// it (in-kernel, no user-space buffers), read/write where it cannot (older kernels,
// some file systems, some pairs of file systems). cancelled, when given, is asked before
// each piece of at most `piece` bytes.
// size, when known, ends the kernel copy without the call that finds the end.
void copyContents(int source, int target, const std::string& from, const std::string& to,
                  std::size_t piece = std::size_t{1} << 30,
                  const std::function<bool()>* cancelled = nullptr,
                  std::uint64_t size = UINT64_MAX) {
  const auto checkCancelled = [&] {
    if (cancelled != nullptr && *cancelled && (*cancelled)()) {
      throwError(ECANCELED, "cannot copy " + from + " to " + to);
    }
  };
  // A small file goes faster through a buffer: copy_file_range costs tens of
  // microseconds a call, a read and a write of a few KiB a few.
  bool kernelCopy = size > kSmallCopyBytes;
  std::uint64_t copied = 0;
  while (kernelCopy && copied < size) {
    checkCancelled();
    const ssize_t n = ::copy_file_range(source, nullptr, target, nullptr, piece, 0);
    if (n > 0) {
      copied += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == 0) return;
    if (errno == EINTR) continue;
    if ((errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP ||
         errno == EPERM) && copied == 0) {
      kernelCopy = false;
    } else {
      throwErrno("cannot copy " + from + " to " + to);
    }
  }
  if (kernelCopy) return;  // the whole size
  const std::size_t length = std::min<std::size_t>(piece, kSmallCopyBytes);
  const std::unique_ptr<char[]> buffer(new char[length]);  // left uninitialised
  while (copied < size) {
    checkCancelled();
    const ssize_t n = ::read(source, buffer.get(), length);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      throwErrno("cannot read " + from);
    }
    writeAll(target, buffer.get(), static_cast<std::size_t>(n), to);
    copied += static_cast<std::uint64_t>(n);
  }
}

// Copies a regular file into `target`, which must not exist (O_EXCL), and, with durable,
// fsyncs it before returning. A failed copy removes the partial target. Messages name
// `to`, the path the caller asked for (target may be a temporary name beside it).
void copyToNewFile(const std::string& from, const std::string& to, const std::string& target,
                   bool durable, const std::string& verb) {
  Descriptor source(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
  if (source.get() < 0) throwErrno("cannot " + verb + " " + from + " to " + to);
  struct stat status {};
  if (::fstat(source.get(), &status) != 0) throwErrno("cannot " + verb + " " + from);
  if (!S_ISREG(status.st_mode)) {
    throwError(S_ISDIR(status.st_mode) ? EISDIR : EINVAL,
               "cannot " + verb + " " + from + " to " + to);
  }
  Descriptor out(::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        status.st_mode & 07777));
  if (out.get() < 0) throwErrno("cannot " + verb + " " + from + " to " + to);
  try {
    copyContents(source.get(), out.get(), from, to);
    // The mode given to open() was narrowed by the umask; a copy keeps the source's bits.
    if (::fchmod(out.get(), status.st_mode & 07777) != 0) throwErrno("cannot set mode of " + to);
    if (durable && ::fsync(out.get()) != 0) throwErrno("cannot sync " + to);
    if (out.close() != 0) throwErrno("cannot write " + to);
  } catch (...) {
    out.reset();
    ::unlink(target.c_str());
    throw;
  }
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

// Moves across file systems: a copy that is on the disk before the source goes.
void moveByCopy(const std::string& from, const std::string& to, bool overwrite) {
  struct stat status {};
  if (::lstat(from.c_str(), &status) != 0) throwErrno("cannot move " + from + " to " + to);
  if (!S_ISREG(status.st_mode)) throwError(EXDEV, "cannot move " + from + " to " + to);
  const std::string target = overwrite ? temporaryNameBeside(to) : to;
  copyToNewFile(from, to, target, true, "move");
  if (overwrite && ::rename(target.c_str(), to.c_str()) != 0) {
    const int error = errno;
    ::unlink(target.c_str());
    throwError(error, "cannot move " + from + " to " + to);
  }
  syncDirectory(parentPath(absolutePath(to)));
  if (::unlink(from.c_str()) != 0) {
    // Both copies exist now; nothing is lost, but the caller must know the move is not done.
    throwErrno("cannot delete " + from + " after copying it to " + to);
  }
}

int renameNoReplace(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
  constexpr unsigned kRenameNoReplace = 1;  // RENAME_NOREPLACE
  return static_cast<int>(
      ::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kRenameNoReplace));
#else
  errno = ENOSYS;
  return -1;
#endif
}

void removeTreeAt(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) throwErrno("cannot remove " + path);
  if (!S_ISDIR(status.st_mode)) {
    if (::unlink(path.c_str()) != 0) throwErrno("cannot remove " + path);
    return;
  }
  DIR* directory = ::opendir(path.c_str());
  if (directory == nullptr) throwErrno("cannot open directory " + path);
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int readError = errno;
  ::closedir(directory);
  if (readError != 0) throwError(readError, "cannot read directory " + path);
  for (const std::string& name : names) removeTreeAt(joinPath(path, name));
  if (::rmdir(path.c_str()) != 0) throwErrno("cannot remove directory " + path);
}

}  // namespace

std::string absolutePath(const std::string& path) {
  if (path.size() >= 2 && path.front() == '"' && path.back() == '"') return path;
  if (path.empty()) return path;
  const std::string full =
      path.front() == kDirectorySeparator ? path : currentDirectory() + "/" + path;
  std::vector<std::string> parts;
  std::size_t position = 0;
  while (position <= full.size()) {
    std::size_t end = full.find(kDirectorySeparator, position);
    if (end == std::string::npos) end = full.size();
    const std::string part = full.substr(position, end - position);
    position = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();  // ".." of the root is the root
      continue;
    }
    parts.push_back(part);
  }
  std::string result;
  for (const std::string& part : parts) result += "/" + part;
  return result.empty() ? "/" : result;
}

bool pathExists(const std::string& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

bool directoryExists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool fileExists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string parentPath(const std::string& path) {
  const std::string trimmed = stripTrailingSeparators(path);
  if (trimmed == "/") return std::string();
  const std::size_t slash = trimmed.rfind(kDirectorySeparator);
  if (slash == std::string::npos) return std::string();
  std::size_t end = slash;
  while (end > 0 && trimmed[end - 1] == kDirectorySeparator) --end;
  return end == 0 ? std::string("/") : trimmed.substr(0, end);
}

std::string fileName(const std::string& path) {
  const std::string trimmed = stripTrailingSeparators(path);
  if (trimmed == "/") return std::string();
  const std::size_t slash = trimmed.rfind(kDirectorySeparator);
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string extension(const std::string& path) {
  const std::string name = fileName(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0 || name == "..") return std::string();
  return name.substr(dot + 1);
}

std::string joinPath(const std::string& directory, const std::string& name) {
  if (directory.empty()) return name;
  if (name.empty()) return directory;
  std::size_t end = directory.size();
  while (end > 0 && directory[end - 1] == kDirectorySeparator) --end;
  std::size_t start = 0;
  while (start < name.size() && name[start] == kDirectorySeparator) ++start;
  return directory.substr(0, end) + kDirectorySeparator + name.substr(start);
}

TimeStamp lastWriteTime(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throwErrno("cannot read the time of " + path);
  return TimeStamp::fromTimeT(status.st_mtim.tv_sec,
                              static_cast<std::uint32_t>(status.st_mtim.tv_nsec / 1000000));
}

std::uint64_t fileSize(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) throwErrno("cannot read the size of " + path);
  return static_cast<std::uint64_t>(status.st_size);
}

namespace {

FileStatus statusFrom(const struct stat& status) {
  FileStatus answer;
  answer.device = static_cast<std::uint64_t>(status.st_dev);
  answer.lastWriteTime = TimeStamp::fromTimeT(
      status.st_mtim.tv_sec, static_cast<std::uint32_t>(status.st_mtim.tv_nsec / 1000000));
  answer.size = static_cast<std::uint64_t>(status.st_size);
  answer.isDirectory = S_ISDIR(status.st_mode);
  answer.isSymbolicLink = S_ISLNK(status.st_mode);
  return answer;
}

}  // namespace

FileStatus fileStatus(const std::string& path, bool followLinks) {
  struct stat status {};
  const int result = followLinks ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
  if (result != 0) throwErrno("cannot read the status of " + path);
  return statusFrom(status);
}

std::optional<FileStatus> findFileStatus(const std::string& path, bool followLinks) {
  struct stat status {};
  const int result = followLinks ? ::stat(path.c_str(), &status) : ::lstat(path.c_str(), &status);
  if (result == 0) return statusFrom(status);
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  throwErrno("cannot read the status of " + path);
}

void moveFile(const std::string& from, const std::string& to, bool overwrite) {
  if (overwrite) {
    if (::rename(from.c_str(), to.c_str()) == 0) return;
    if (errno != EXDEV) throwErrno("cannot move " + from + " to " + to);
    moveByCopy(from, to, true);
    return;
  }
  if (renameNoReplace(from, to) == 0) return;
  if (errno == EINVAL || errno == ENOSYS) {
    // The file system does not know RENAME_NOREPLACE. link() fails on an existing target
    // just as atomically; directories cannot be linked, so they fall back to a checked
    // rename (a directory rename never replaces a non-empty directory anyway).
    struct stat status {};
    if (::lstat(from.c_str(), &status) != 0) throwErrno("cannot move " + from + " to " + to);
    if (S_ISDIR(status.st_mode)) {
      if (pathExists(to)) throwError(EEXIST, "cannot move " + from + " to " + to);
      if (::rename(from.c_str(), to.c_str()) != 0) throwErrno("cannot move " + from + " to " + to);
      return;
    }
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) != 0)
        throwErrno("cannot delete " + from + " after linking it to " + to);
      return;
    }
  }
  if (errno != EXDEV) throwErrno("cannot move " + from + " to " + to);
  moveByCopy(from, to, false);
}

std::string moveToFreeName(const std::string& from, const std::string& base,
                           unsigned maxSuffix) {
  for (unsigned suffix = 0;; ++suffix) {
    const std::string name = suffix == 0 ? base : base + "." + std::to_string(suffix);
    try {
      moveFile(from, name, false);
      return name;
    } catch (const std::system_error& e) {
      if (e.code() != std::errc::file_exists || suffix >= maxSuffix) throw;
    }
  }
}

void copyFile(const std::string& from, const std::string& to, bool overwrite) {
  if (!overwrite) {
    copyToNewFile(from, to, to, false, "copy");
    return;
  }
  if (sameFile(from, to)) {
    throw std::invalid_argument("cannot copy " + from + " to " + to + ": the same file");
  }
  // Into a new file first, then over the target: a failed copy leaves the old target whole.
  const std::string temporary = temporaryNameBeside(to);
  copyToNewFile(from, to, temporary, false, "copy");
  if (::rename(temporary.c_str(), to.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throwError(error, "cannot copy " + from + " to " + to);
  }
}

void deleteFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) throwErrno("cannot delete " + path);
}

void createDirectory(const std::string& path, bool withParents) {
  if (path.empty()) throwError(ENOENT, "cannot create directory " + path);
  if (withParents) {
    const std::string parent = parentPath(path);
    if (!parent.empty() && !directoryExists(parent)) createDirectory(parent, true);
  }
  if (::mkdir(path.c_str(), 0777) == 0) return;
  const int error = errno;
  if (error == EEXIST && directoryExists(path)) return;
  throwError(error, "cannot create directory " + path);
}

void removeDirectoryTree(const std::string& path) {
  struct stat status {};
  if (::lstat(path.c_str(), &status) != 0) throwErrno("cannot remove directory " + path);
  if (!S_ISDIR(status.st_mode)) throwError(ENOTDIR, "cannot remove directory " + path);
  removeTreeAt(path);
}

void writeReplacementFile(const std::string& temporary, const std::string& target,
                          const std::string& contents, unsigned newFileMode) {
  struct stat replaced {};
  // Only a regular file passes its access on: a directory or a device in the way makes
  // the later move fail, and its bits mean nothing for a file.
  const bool replacing = ::stat(target.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
  // A file left by an earlier failure goes first: whoever opened that one keeps its old
  // inode, never these contents. A directory is refused here (EISDIR).
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) {
    throwErrno("cannot create " + temporary);
  }
  // Replacing: owner-only until the contents are in and the file is given the target's
  // access, so that a target narrower than the umask's default is never exposed. New:
  // the final mode at once, narrowed by the umask as every created file is.
  const mode_t createMode = replacing ? 0600 : static_cast<mode_t>(newFileMode & 07777);
  Descriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode));
  if (fd.get() < 0) throwErrno("cannot create " + temporary);
  try {
    writeAll(fd.get(), contents.data(), contents.size(), temporary);
    if (replacing) {
      if (::fchown(fd.get(), replaced.st_uid, replaced.st_gid) != 0) {
        // Not root: the owner cannot be given away. The group still can when this
        // process belongs to it; otherwise the file stays this process's own.
        if (errno != EPERM) throwErrno("cannot set the owner of " + temporary);
        if (::fchown(fd.get(), static_cast<uid_t>(-1), replaced.st_gid) != 0 && errno != EPERM) {
          throwErrno("cannot set the group of " + temporary);
        }
      }
      // After the owner: a change of owner may clear the set-user/group-id bits.
      if (::fchmod(fd.get(), replaced.st_mode & 07777) != 0) {
        throwErrno("cannot set mode of " + temporary);
      }
    }
    if (::fsync(fd.get()) != 0) throwErrno("cannot sync " + temporary);
    if (fd.close() != 0) throwErrno("cannot write " + temporary);
  } catch (...) {
    fd.reset();
    ::unlink(temporary.c_str());
    throw;
  }
}

void writeFileDurably(const std::string& path, const std::string& contents,
                      unsigned newFileMode) {
  const std::string temporary = temporaryNameBeside(path);
  writeReplacementFile(temporary, path, contents, newFileMode);
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    throwError(error, "cannot rename " + temporary + " to " + path);
  }
  std::string directory = parentPath(path);
  syncDirectory(directory.empty() ? "." : directory);
}

void syncDirectory(const std::string& path) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) throwErrno("cannot open directory " + path);
  // Some file systems refuse fsync on a directory (EINVAL); they have nothing to flush.
  if (::fsync(fd.get()) != 0 && errno != EINVAL) throwErrno("cannot sync directory " + path);
}

bool isSameFile(const std::string& a, const std::string& b) { return sameFile(a, b); }

bool renameWithinFileSystem(const std::string& from, const std::string& to, bool replace) {
  const std::string what = "cannot rename " + from + " to " + to;
  if (replace) {
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno == EXDEV) return false;
    throwErrno(what);
  }
  if (renameNoReplace(from, to) == 0) return true;
  if (errno == EXDEV) return false;
  if (errno != EINVAL && errno != ENOSYS) throwErrno(what);
  // The file system does not know RENAME_NOREPLACE: link() fails on an existing target
  // just as atomically. Directories cannot be linked; a checked rename serves them.
  struct stat status {};
  if (::lstat(from.c_str(), &status) != 0) throwErrno(what);
  if (S_ISDIR(status.st_mode)) {
    if (pathExists(to)) throwError(EEXIST, what);
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    if (errno == EXDEV) return false;
    throwErrno(what);
  }
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EXDEV) return false;
    throwErrno(what);
  }
  if (::unlink(from.c_str()) != 0) {
    throwErrno("cannot delete " + from + " after linking it to " + to);
  }
  return true;
}

namespace {

// Pieces of a staged copy: small enough that a cancellation is seen within a moment,
// large enough that asking costs nothing.
constexpr std::size_t kStagedCopyPiece = std::size_t{8} << 20;

// The size from which a staged file goes to the disk as soon as it joins a batch.
constexpr std::uint64_t kEarlyWriteBytes = std::uint64_t{8} << 20;

bool sameTime(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The directory holding path, for its fsync.
std::string directoryOf(const std::string& path) {
  const std::string directory = parentPath(absolutePath(path));
  return directory.empty() ? "/" : directory;
}

}  // namespace

StagedFile::StagedFile(const std::string& temporary) : path_(temporary) {
  const std::string what = "cannot create " + path_;
  // Another StagedFile may rename or remove the name between this open and this lock;
  // the lock then holds a file the name no longer shows, and the claim starts again.
  for (int attempt = 1;; ++attempt) {
    // O_NONBLOCK: a FIFO planted at the name must not block the open (it is refused
    // below); regular files ignore it.
    Descriptor fd(
        ::open(path_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (fd.get() < 0) throwErrno(what);
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) throwError(EBUSY, what);
      throwErrno(what);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) throwErrno(what);
    if (!S_ISREG(status.st_mode)) throwError(EINVAL, what);
    device_ = status.st_dev;
    inode_ = status.st_ino;
    if (namesStaged()) {
      if (status.st_size != 0 && ::ftruncate(fd.get(), 0) != 0) throwErrno(what);
      fd_ = fd.release();  // with its lock: the lock belongs to the open file
      return;
    }
    if (attempt >= 10) throwError(EBUSY, what);
  }
}

StagedFile::~StagedFile() {
  if (fd_ < 0) return;
  // Still locked: nobody else can have taken the name over meanwhile.
  if (namesStaged()) ::unlink(path_.c_str());
  ::close(fd_);
}

StagedFile& StagedFile::copyFrom(const std::string& source,
                                 const std::function<bool()>& cancelled) {
  if (fd_ < 0) throw std::logic_error("staged file " + path_ + " was already committed");
  const std::string what = "cannot copy " + source + " to " + path_;
  Descriptor in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) throwErrno(what);
  struct stat before {};
  if (::fstat(in.get(), &before) != 0) throwErrno(what);
  if (!S_ISREG(before.st_mode)) throwError(S_ISDIR(before.st_mode) ? EISDIR : EINVAL, what);
  // A fresh staged file is empty, and nothing wrote to it yet.
  if (!fresh_ && (::ftruncate(fd_, 0) != 0 || ::lseek(fd_, 0, SEEK_SET) < 0)) throwErrno(what);
  fresh_ = false;
  size_.reset();
  copyContents(in.get(), fd_, source, path_, kStagedCopyPiece, &cancelled,
               static_cast<std::uint64_t>(before.st_size));
  struct stat after {};
  if (::fstat(in.get(), &after) != 0) throwErrno(what);
  if (after.st_size != before.st_size || !sameTime(after.st_mtim, before.st_mtim)) {
    throw std::runtime_error(what + ": the file changed while it was copied");
  }
  if (::fchmod(fd_, before.st_mode & 07777) != 0) throwErrno("cannot set mode of " + path_);
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  if (::futimens(fd_, times) != 0) throwErrno("cannot set the time of " + path_);
  size_ = static_cast<std::uint64_t>(before.st_size);
  return *this;
}

StagedFile& StagedFile::setLastWriteTime(const TimeStamp& time) {
  if (fd_ < 0) throw std::logic_error("staged file " + path_ + " was already committed");
  struct timespec times[2] {};
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = time.toTimeT();
  times[1].tv_nsec = static_cast<long>(time.milliseconds() % 1000) * 1000000L;
  if (::futimens(fd_, times) != 0) throwErrno("cannot set the time of " + path_);
  return *this;
}

std::uint64_t StagedFile::size() const {
  if (size_) return *size_;
  struct stat status {};
  if (fd_ < 0 || ::fstat(fd_, &status) != 0) throwErrno("cannot read the size of " + path_);
  return static_cast<std::uint64_t>(status.st_size);
}

bool StagedFile::namesStaged() const {
  struct stat atPath {};
  return ::lstat(path_.c_str(), &atPath) == 0 && atPath.st_dev == device_ &&
         atPath.st_ino == inode_;
}

void StagedFile::commit(const std::string& target) {
  if (fd_ < 0) throw std::logic_error("staged file " + path_ + " was already committed");
  if (::fsync(fd_) != 0) throwErrno("cannot sync " + path_);
  const std::string what = "cannot rename " + path_ + " to " + target;
  if (!namesStaged()) throwError(ENOENT, what);
  if (::rename(path_.c_str(), target.c_str()) != 0) throwErrno(what);
  ::close(fd_);  // lets the lock go: the name is free for the next one
  fd_ = -1;
  syncDirectory(directoryOf(target));
}

StagedBatch::StagedBatch(std::size_t maxFiles, std::uint64_t maxBytes)
    : maxFiles_(std::max<std::size_t>(maxFiles, 1)), maxBytes_(maxBytes) {
  // Each staged file holds a descriptor until the commit.
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    maxFiles_ = std::clamp<std::size_t>(limit.rlim_cur / 4, 1, maxFiles_);
  }
}

StagedBatch::~StagedBatch() = default;

void StagedBatch::add(std::unique_ptr<StagedFile> file, const std::string& target) {
  const std::uint64_t size = file->size();
  // A large file's writing to the disk starts now, while the next one is transferred,
  // rather than all at the commit's sync. (Small files wait: one sync writes them
  // together.)
  if (size >= kEarlyWriteBytes) ::sync_file_range(file->fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
  bytes_ += size;
  temporaries_.insert(file->path());
  entries_.push_back(Entry{std::move(file), target});
}

void StagedBatch::discard() {
  entries_.clear();
  temporaries_.clear();
  bytes_ = 0;
}

bool StagedBatch::full() const { return entries_.size() >= maxFiles_ || bytes_ >= maxBytes_; }

std::vector<std::string> StagedBatch::commit(bool durableNames) {
  std::vector<Entry> entries;
  entries.swap(entries_);
  temporaries_.clear();
  bytes_ = 0;
  std::vector<std::string> failures(entries.size());
  // One sync of each file system the files are on: a sync per file costs a journal
  // commit each (block allocation is delayed until a file is written back).
  const auto syncFileSystems = [&] {
    std::vector<std::pair<std::uint64_t, int>> systems;  // device, a descriptor on it
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const StagedFile& file = *entries[i].file;
      if (failures[i].empty() &&
          std::none_of(systems.begin(), systems.end(),
                       [&](const auto& known) { return known.first == file.device_; })) {
        systems.emplace_back(file.device_, file.fd_);
      }
    }
    for (const auto& [device, fd] : systems) {
      if (::syncfs(fd) == 0) continue;
      const std::string reason = std::strerror(errno);
      for (std::size_t i = 0; i < entries.size(); ++i) {
        if (failures[i].empty() && entries[i].file->device_ == device) {
          failures[i] = "cannot sync " + entries[i].file->path() + ": " + reason;
        }
      }
    }
  };
  syncFileSystems();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!failures[i].empty()) continue;
    StagedFile& file = *entries[i].file;
    const std::string what = "cannot rename " + file.path() + " to " + entries[i].target;
    if (!file.namesStaged()) {
      failures[i] = what + ": " + std::strerror(ENOENT);
    } else if (::rename(file.path().c_str(), entries[i].target.c_str()) != 0) {
      failures[i] = what + ": " + std::strerror(errno);
    }
  }
  // The second sync makes the new names durable.
  if (durableNames) syncFileSystems();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    StagedFile& file = *entries[i].file;
    // In place (also when its second sync failed: the caller keeps the source), so
    // nothing for the destructor to remove.
    if (failures[i].empty() || !file.namesStaged()) {
      ::close(file.fd_);
      file.fd_ = -1;
    }
  }
  return failures;  // the other entries' destructors remove their temporary files
}

}  // namespace Tessam
