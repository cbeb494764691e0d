/*
 * Writes a block of bytes under a name and reads such a file back into a buffer the object owns.
 * write() goes from temporary file to rename to directory sync, in that order; read() sends the
 * name, then the temporary, through readFrom(). The two directions share only name_: write()
 * leaves data_ and size_ as they were.
 */
#include "statistics/StatisticsFile.h"

#include <cstring>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <system_error>

#include "platform/Files.h"

namespace Application {

namespace {

// Statistics are no secret: readable by all, as far as the umask allows.
constexpr unsigned kStatisticsFileMode = 0644;

}  // namespace

StatisticsFile::StatisticsFile(const std::string& name) : name_(name) {}

StatisticsFile& StatisticsFile::write(const void* bytes, std::uint32_t count) {
  const std::string temporary = name_ + "_";
  Tessam::writeReplacementFile(temporary, name_,
                               std::string(static_cast<const char*>(bytes), count),
                               kStatisticsFileMode);
  if (!Tessam::renameWithinFileSystem(temporary, name_, true)) {
    throw std::system_error(std::make_error_code(std::errc::cross_device_link),
                            "cannot rename " + temporary + " to " + name_);
  }
  // The rename is a change to the directory, which needs its own sync to survive a power cut; a
  // bare file name means the current directory.
  const std::string directory = Tessam::parentPath(name_);
  Tessam::syncDirectory(directory.empty() ? "." : directory);
  return *this;
}

StatisticsFile& StatisticsFile::read() {
  try {
    readFrom(name_);
  } catch (const std::exception&) {
    // Reached on any failure of the first attempt, an oversized file included; a second failure
    // goes to the caller and names the "_" file.
    readFrom(name_ + "_");
  }
  return *this;
}

void StatisticsFile::readFrom(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::system_error(errno, std::generic_category(), "cannot open " + path);
  }
  in.seekg(0, std::ios::end);
  const std::streamoff end = in.tellg();
  in.seekg(0, std::ios::beg);
  if (end < 0) throw std::system_error(EIO, std::generic_category(), "cannot read " + path);
  // Keeps size + 1 below within 32 bits: the largest size accepted, 4294967294, allocates
  // 4294967295 bytes, while one more would wrap to 0.
  if (end >= static_cast<std::streamoff>(std::numeric_limits<std::uint32_t>::max())) {
    throw std::length_error("statistics file too large: " + path);
  }
  const auto size = static_cast<std::uint32_t>(end);
  // One byte more than needed, so that an empty file still has a buffer.
  auto buffer = std::make_unique<std::uint8_t[]>(size + 1);
  if (size > 0 && !in.read(reinterpret_cast<char*>(buffer.get()), size)) {
    throw std::system_error(EIO, std::generic_category(), "cannot read " + path);
  }
  // Assigned only after a complete read, so a failed attempt leaves the result of an earlier one
  // in place.
  data_ = std::move(buffer);
  size_ = size;
}

}  // namespace Application
