#ifndef TESTS_SUPPORT_FILES_H
#define TESTS_SUPPORT_FILES_H

// Whole-file reads and writes for tests that set up or inspect files on disk. Bytes go
// through unchanged (binary mode, no line-end translation).

#include <string>

namespace support {

// The whole file as bytes; empty when it cannot be read (a missing file reads as "").
std::string readFile(const std::string& path);

// Writes the bytes to the file, replacing it. The directory must exist. Throws
// std::runtime_error when the file cannot be written.
void writeFile(const std::string& path, const std::string& contents);

}  // namespace support

#endif  // TESTS_SUPPORT_FILES_H
