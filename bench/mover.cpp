// One run of a file mover between two directories, timed: what bench/mover.sh sets beside
// rsync, cp and lftp. The mover takes every file ("*") with its subdirectories, "ALWAYS"
// overwrites, no limit, temporary extension ".part"; with "move" it deletes the sources.
// Each directory is a local path or an FTP URL. No application runs, so nothing is written
// to a transfer log; every attempt is counted, and a failed one fails the benchmark.
//
// Usage: bench_mover copy|move SOURCE TARGET [LABEL]

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "configuration/Configuration.h"
#include "product/FileMover.h"

namespace {

using Application::Configuration;
using Application::KeyLocation;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Counts what the run records and keeps the first failure.
class CountingMover : public Zedazuvo::FileMover {
 public:
  CountingMover() : FileMover(KeyLocation("FILE MOVERS", "BENCH", ""), nullptr, "BENCH", false) {}

  CountingMover& fileMoved(const std::string& source, const std::string& target, bool moved,
                           Tessam::TimeStamp fileTime, std::uint64_t fileSize,
                           std::uint32_t errorCode, const std::string& errorText) override {
    FileMover::fileMoved(source, target, moved, fileTime, fileSize, errorCode, errorText);
    if (errorCode == 0) {
      ++files;
      bytes += fileSize;
    } else if (failures++ == 0) {
      firstFailure = source + ": " + std::to_string(errorCode) + " " + errorText;
    }
    return *this;
  }

  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t failures = 0;
  std::string firstFailure;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5 || (std::string(argv[1]) != "copy" && std::string(argv[1]) != "move")) {
    std::fprintf(stderr, "usage: bench_mover copy|move SOURCE TARGET [LABEL]\n");
    return 2;
  }
  const bool move = std::string(argv[1]) == "move";
  const std::string label = argc == 5 ? argv[4] : argv[1];
  std::random_device random;
  const fs::path config =
      fs::temp_directory_path() / ("bench_mover." + std::to_string(random()) + std::to_string(random()));
  int status = 0;
  try {
    fs::create_directories(config / "FILE MOVERS");
    std::ofstream(config / "FILE MOVERS" / "BENCH")
        << "ACTION DAY OF WEEK = EVERY DAY\nACTION FREQUENCY = ALWAYS\nACTION TIME = 00:00\n"
        << "DELETE SOURCE FILES = " << (move ? "YES" : "NO") << "\nFILE WILDCARD = *\n"
        << "MAX FILES TO MOVE = 0\nOPERATIONAL = YES\nOVERWRITE TARGET FILE = ALWAYS\n"
        << "PROCESS SUBDIRECTORIES = YES\nSOURCE DIRECTORY = " << argv[2] << "\n"
        << "TARGET DIRECTORY = " << argv[3] << "\nTASK PRIORITY = 0\n"
        << "TEMPORARY EXTENSION = .part\nTHREAD NAME = NULL\n";
    Configuration::setConfigPath(config.string());
    {
      CountingMover mover;
      mover.initialize();
      const auto start = Clock::now();
      mover.scheduledTimeSlice();
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      std::printf("%-10s %6llu files %10.1f MB in %7.2f s: %9.1f files/s %8.1f MB/s\n",
                  label.c_str(), static_cast<unsigned long long>(mover.files), mover.bytes / 1e6,
                  seconds, mover.files / seconds, mover.bytes / 1e6 / seconds);
      if (mover.failures != 0) {
        std::fprintf(stderr, "bench_mover: %llu transfers failed; the first: %s\n",
                     static_cast<unsigned long long>(mover.failures), mover.firstFailure.c_str());
        status = 1;
      }
    }
    Configuration::destroy();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_mover: %s\n", e.what());
    status = 1;
  }
  std::error_code ignored;
  fs::remove_all(config, ignored);
  return status;
}
