#include "platform/File.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace Tessam {

namespace {

[[noreturn]] void throwErrno(const std::string& what) {
  const int error = errno;  // before building the text can change it
  throw std::system_error(error, std::generic_category(), what);
}

}  // namespace

File::File(const std::string& path, const char* mode) { open(path, mode); }

File::~File() {
  if (file_ != nullptr) std::fclose(file_);
}

File::File(File&& other) noexcept
    : file_(std::exchange(other.file_, nullptr)), path_(std::move(other.path_)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (file_ != nullptr) std::fclose(file_);
    file_ = std::exchange(other.file_, nullptr);
    path_ = std::move(other.path_);
  }
  return *this;
}

File& File::open(const std::string& path, const char* mode) {
  close();
  // "e" (close-on-exec, a C library extension) keeps the file out of the programs
  // the service starts.
  const std::string fullMode = std::string(mode) + "e";
  std::FILE* file = std::fopen(path.c_str(), fullMode.c_str());
  if (file == nullptr) throwErrno("cannot open " + path);
  file_ = file;
  path_ = path;
  return *this;
}

File& File::close() {
  if (file_ == nullptr) return *this;
  std::FILE* file = std::exchange(file_, nullptr);
  // The stream is gone after fclose either way; only the report of a lost write remains.
  if (std::fclose(file) != 0) throwErrno("cannot close " + path_);
  return *this;
}

std::size_t File::read(void* buffer, std::size_t size) {
  if (file_ == nullptr) throw std::logic_error("cannot read " + path_ + ": the file is not open");
  const std::size_t count = std::fread(buffer, 1, size, file_);
  if (count < size && std::ferror(file_)) throwErrno("cannot read " + path_);
  return count;
}

File& File::write(const void* data, std::size_t size) {
  if (file_ == nullptr) throw std::logic_error("cannot write " + path_ + ": the file is not open");
  if (size > 0 && std::fwrite(data, 1, size, file_) != size) throwErrno("cannot write " + path_);
  return *this;
}

File& File::write(std::string_view text) { return write(text.data(), text.size()); }

File& File::printf(const char* fmt, ...) {
  if (file_ == nullptr) throw std::logic_error("cannot write " + path_ + ": the file is not open");
  std::va_list args;
  va_start(args, fmt);
  const int result = std::vfprintf(file_, fmt, args);
  va_end(args);
  if (result < 0) throwErrno("cannot write " + path_);
  return *this;
}

bool File::readLine(std::string& line) {
  if (file_ == nullptr) throw std::logic_error("cannot read " + path_ + ": the file is not open");
  line.clear();
  char* buffer = nullptr;
  std::size_t capacity = 0;
  errno = 0;
  // getline grows its buffer to whatever the line needs.
  const ssize_t length = ::getline(&buffer, &capacity, file_);
  const int error = errno;
  if (length > 0) line.assign(buffer, static_cast<std::size_t>(length));
  std::free(buffer);
  if (length < 0) {
    if (std::ferror(file_)) {
      errno = error;
      throwErrno("cannot read " + path_);
    }
    return false;
  }
  if (!line.empty() && line.back() == '\n') line.pop_back();
  return true;
}

bool File::eof() const {
  if (file_ == nullptr) return true;
  if (std::feof(file_)) return true;
  // True as soon as nothing more can be read, not only after a read has failed, so that
  // "while (!eof()) readLine()" sees no phantom empty line after the last one.
  const int c = std::getc(file_);
  if (c == EOF) return true;
  std::ungetc(c, file_);
  return false;
}

std::uint64_t File::size() const {
  if (file_ == nullptr) throw std::logic_error("cannot read the size of " + path_ + ": the file is not open");
  struct stat status {};
  if (::fstat(::fileno(file_), &status) != 0) throwErrno("cannot read the size of " + path_);
  // Bytes still in the stream's buffer past the end on disk count too.
  const off_t position = ::ftello(file_);
  const std::uint64_t onDisk = static_cast<std::uint64_t>(status.st_size);
  return position > 0 && static_cast<std::uint64_t>(position) > onDisk
             ? static_cast<std::uint64_t>(position)
             : onDisk;
}

std::uint64_t File::position() const {
  if (file_ == nullptr) throw std::logic_error("cannot read the position in " + path_ + ": the file is not open");
  const off_t position = ::ftello(file_);
  if (position < 0) throwErrno("cannot read the position in " + path_);
  return static_cast<std::uint64_t>(position);
}

File& File::setPosition(std::uint64_t position) {
  if (file_ == nullptr) throw std::logic_error("cannot seek in " + path_ + ": the file is not open");
  if (::fseeko(file_, static_cast<off_t>(position), SEEK_SET) != 0) throwErrno("cannot seek in " + path_);
  return *this;
}

File& File::flush() {
  if (file_ == nullptr) throw std::logic_error("cannot flush " + path_ + ": the file is not open");
  if (std::fflush(file_) != 0) throwErrno("cannot write " + path_);
  return *this;
}

File& File::sync() {
  flush();
  if (::fsync(::fileno(file_)) != 0) throwErrno("cannot sync " + path_);
  return *this;
}

}  // namespace Tessam
