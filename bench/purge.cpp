// Deletions per second of a file purger's run beside `find -mtime +7 -delete` on an
// identical tree: SUBDIRECTORIES directories of FILES_PER_DIRECTORY small files each,
// every second file last written ten days ago (old), the others now. The purger runs
// with "PURGE AGE" 7, "FILE WILDCARD" *, subdirectories on, no limit, once (its
// scheduled run called directly); find runs on its own copy. Both must leave the same
// files.
//
// Usage: bench_purge [SUBDIRECTORIES] [FILES_PER_DIRECTORY]   (default 20 x 1000)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "configuration/Configuration.h"
#include "purging/FilePurger.h"

namespace {

using Application::Configuration;
using Application::FilePurger;
using Application::KeyLocation;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Times two ways of deleting old files on two identically built trees and compares what is left.
// The trees and the purger's configuration live in one temporary directory, whose owning object
// removes it when main's try block is left, by return or by exception. Deletions are not reported
// by either tool but derived by counting files before and after. The purger runs first, in this
// process; find follows as a child process on the second tree.
class TemporaryDirectory {
 public:
  TemporaryDirectory() {
    std::random_device random;
    path_ = fs::temp_directory_path() /
            ("bench_purge." + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(path_);
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Builds the tree; answers the number of old files.
std::size_t makeTree(const fs::path& root, int directories, int files) {
  // Ten days leaves a margin over the limit of seven: find drops the fraction of a day, so +7
  // matches only files at least eight full days old.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 10);
  std::size_t oldFiles = 0;
  for (int d = 0; d < directories; ++d) {
    const fs::path directory = root / ("d" + std::to_string(d));
    fs::create_directories(directory);
    for (int f = 0; f < files; ++f) {
      const fs::path file = directory / ("f" + std::to_string(f) + ".dat");
      std::ofstream(file) << "x";
      if (f % 2 == 0) {
        // The temporary stream above is closed at the end of its statement, so the write is
        // finished and cannot renew the time set here. Even indexes are old: 1000 files give 500
        // old ones in each directory.
        fs::last_write_time(file, old);
        ++oldFiles;
      }
    }
  }
  return oldFiles;
}

std::size_t countFiles(const fs::path& root) {
  std::size_t count = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) ++count;
  }
  return count;
}

void report(const char* what, std::size_t deleted, double seconds) {
  std::printf("%-34s %7zu deleted in %6.3f s: %10.0f deletions/s\n", what, deleted, seconds,
              deleted / seconds);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int directories = argc > 1 ? std::atoi(argv[1]) : 20;
    const int files = argc > 2 ? std::atoi(argv[2]) : 1000;
    // atoi answers 0 for text that is not a number, so such arguments end here too.
    if (directories <= 0 || files <= 0) {
      std::fprintf(stderr, "usage: bench_purge [SUBDIRECTORIES] [FILES_PER_DIRECTORY]\n");
      return 2;
    }
    TemporaryDirectory work;
    const fs::path ours = work.path() / "purger";
    const fs::path theirs = work.path() / "find";
    const std::size_t old = makeTree(ours, directories, files);
    makeTree(theirs, directories, files);
    // Counted once for both trees, as they are built alike. By default it is 20000, so 10000 files
    // left mean 10000 deleted.
    const std::size_t total = countFiles(ours);

    fs::create_directories(work.path() / "config" / "PURGERS");
    // Directory and file name match the KeyLocation given to the purger below. The file is
    // complete before the configuration path is set.
    std::ofstream(work.path() / "config" / "PURGERS" / "BENCH")
        << "ACTION DAY OF WEEK = EVERY DAY\nACTION FREQUENCY = ALWAYS\nACTION TIME = 00:00\n"
        << "FILE WILDCARD = *\nMAX FILES TO PURGE = 0\nOPERATIONAL = YES\n"
        << "PROCESS SUBDIRECTORIES = YES\nPURGE AGE = 7\nPURGE DIRECTORY = " << ours.string()
        << "\nTASK PRIORITY = 0\nTHREAD NAME = NULL\n";
    Configuration::setConfigPath((work.path() / "config").string());
    std::printf("%d directories x %d files, %zu of them older than 7 days\n", directories,
                files, old);
    {
      // The inner block destroys the purger before Configuration::destroy() is called.
      FilePurger purger(KeyLocation("PURGERS", "BENCH", ""), nullptr, "BENCH", false);
      purger.initialize();
      const auto start = Clock::now();
      purger.scheduledTimeSlice();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      // The time is already taken, so counting the remaining files does not add to it.
      report("purger (one scheduled run)", total - countFiles(ours), seconds);
    }
    Configuration::destroy();

    // The quotes keep a path with spaces in one piece for the shell. Starting the shell and find
    // is part of the measured time.
    const std::string command = "find '" + theirs.string() + "' -type f -mtime +7 -delete";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("find failed");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    report("find -mtime +7 -delete", total - countFiles(theirs), seconds);
    // Compares the numbers of files left in the two trees.
    if (countFiles(ours) != countFiles(theirs)) {
      std::fprintf(stderr, "bench_purge: the two trees differ after purging\n");
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_purge: %s\n", e.what());
    return 1;
  }
}
