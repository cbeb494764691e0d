/*
 * Moves whole files between disk and strings through binary streams.
 */
#include "support/Files.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace support {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  out.close();
  // close() flushes the buffer first, so a late write error is seen here too, like a failed open.
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace support
