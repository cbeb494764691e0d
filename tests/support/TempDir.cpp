#include "support/TempDir.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <system_error>

namespace support {

namespace {

std::filesystem::path baseDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0') return std::filesystem::path(tmp);
  return std::filesystem::path("/tmp");
}

// Unique enough across the parallel test processes that share the base directory:
// create_directory() refuses a name that exists, and we then draw another.
std::string candidateName() {
  static std::atomic<unsigned> counter{0};
  static thread_local std::mt19937_64 random(
      std::random_device{}() ^
      static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  return "kelvara-test-" + std::to_string(random()) + "-" + std::to_string(counter++);
}

// Tests may leave directories without write or search permission behind; open them up
// (never following symbolic links) so that remove_all can empty them.
void makeWritable(const std::filesystem::path& directory) {
  std::error_code ignored;
  std::filesystem::permissions(directory, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  for (auto it = std::filesystem::directory_iterator(directory, ignored);
       !ignored && it != std::filesystem::directory_iterator(); it.increment(ignored)) {
    std::error_code error;
    if (!it->is_symlink(error) && it->is_directory(error)) makeWritable(it->path());
  }
}

}  // namespace

TempDir::TempDir() {
  const std::filesystem::path base = std::filesystem::absolute(baseDirectory());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path candidate = base / candidateName();
    std::error_code error;
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = candidate.lexically_normal().string();
      while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
      return;
    }
    if (error) throw std::runtime_error("cannot create temporary directory in " +
                                        base.string() + ": " + error.message());
  }
  throw std::runtime_error("cannot create temporary directory in " + base.string() +
                           ": no free name");
}

TempDir::~TempDir() {
  std::error_code ignored;
  makeWritable(path_);
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& name) const { return path_ + "/" + name; }

}  // namespace support
