#ifndef PLATFORM_FILE_H
#define PLATFORM_FILE_H

// An open file, with the C library's modes ("rb", "wb", "ab", "r+b", ...). One thread
// at a time. Failures throw std::system_error naming the file.

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

namespace Tessam {

class File {
 public:
  File() = default;
  File(const std::string& path, const char* mode);  // opens at once
  ~File();  // closes without throwing
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;

  File& open(const std::string& path, const char* mode);
  // Closes; a failing close (data not written) throws. Closing a closed file is a no-op.
  File& close();
  bool isOpen() const { return file_ != nullptr; }
  const std::string& path() const { return path_; }

  // Reads up to size bytes; returns the count (0 at the end of the file).
  std::size_t read(void* buffer, std::size_t size);
  // Writes all bytes or throws.
  File& write(const void* data, std::size_t size);
  File& write(std::string_view text);
  File& printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  // Reads one line without its line feed (a carriage return before it is kept).
  // Returns false at the end of the file when nothing was read.
  bool readLine(std::string& line);
  bool eof() const;

  std::uint64_t size() const;
  std::uint64_t position() const;
  File& setPosition(std::uint64_t position);
  File& flush();
  // flush and fsync: the data is on the disk when it returns.
  File& sync();

 private:
  std::FILE* file_ = nullptr;
  std::string path_;
};

}  // namespace Tessam

#endif  // PLATFORM_FILE_H
