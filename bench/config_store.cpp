// Throughput of the configuration store: opening a large profile, reading values from
// memory (a tenth of them with references), and durable writes. Each figure is printed
// beside a reference figure for the same work done the plainest way.
//
//   bench_config_store [reads]
//
// Everything happens in a fresh directory under the system's temporary directory, which
// is removed at the end.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "configuration/KeyLocation.h"
#include "configuration/Configuration.h"
#include "platform/File.h"

namespace {

using Application::Configuration;
using Application::KeyLocation;
using Clock = std::chrono::steady_clock;

constexpr int kApplications = 1000;
constexpr int kKeys = 20;
constexpr int kWrites = 1000;
const std::string kProfile = "BENCH";

std::string applicationName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "APP%04d", i);
  return name;
}

std::string keyName(int k) {
  char name[16];
  std::snprintf(name, sizeof name, "KEY%02d", k);
  return name;
}

// Key 19 of every application refers to key 0 of its own application, key 18 to key 1
// of the next application: a tenth of all values hold a reference.
std::string valueOf(int application, int key) {
  if (key == kKeys - 1) return "<" + keyName(0) + ">/logs";
  if (key == kKeys - 2) return "<" + applicationName((application + 1) % kApplications) + "/" +
                               keyName(1) + ">";
  return "/data/" + applicationName(application).substr(3) + "/" + keyName(key);
}

double seconds(Clock::time_point from) {
  return std::chrono::duration<double>(Clock::now() - from).count();
}

// Processor time of this (single-threaded) process: on a shared, loaded machine the
// figures per second of processor time say more about the code than wall time does.
double cpuSeconds(std::clock_t from) {
  return static_cast<double>(std::clock() - from) / CLOCKS_PER_SEC;
}

std::filesystem::path makeTemporaryDirectory() {
  std::mt19937_64 random(std::random_device{}());
  for (;;) {
    const auto candidate =
        std::filesystem::temp_directory_path() / ("kelvara-bench-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) return candidate;
  }
}

}  // namespace

int main(int argc, char** argv) {
  const long reads = argc > 1 ? std::atol(argv[1]) : 1000000;
  const std::filesystem::path root = makeTemporaryDirectory();
  const std::filesystem::path profileDirectory = root / kProfile;
  std::filesystem::create_directory(profileDirectory);

  // The configuration root, written directly (not through the store).
  std::map<std::string, std::string> plain;  // the reference for the reads
  for (int a = 0; a < kApplications; ++a) {
    std::ofstream file(profileDirectory / applicationName(a), std::ios::binary);
    for (int k = 0; k < kKeys; ++k) {
      file << keyName(k) << " = " << valueOf(a, k) << "\r\n";
      plain[applicationName(a) + "/" + keyName(k)] = valueOf(a, k);
    }
  }
  std::printf("configuration root: %d applications of %d keys in one profile\n", kApplications,
              kKeys);

  Configuration::setConfigPath(root.string());
  Configuration::destroy();

  // Open: the first access after destroy() reads every file of the profile.
  auto start = Clock::now();
  const std::string first =
      Configuration::config().keyValue(KeyLocation(kProfile, applicationName(0), keyName(0)));
  const double openTime = seconds(start);
  std::printf("open (first access, %d files): %.1f ms\n", kApplications, openTime * 1000);

  // Reads through the facade, spread over all keys in a shuffled order.
  std::vector<KeyLocation> locations;
  std::vector<std::string> plainKeys;
  for (int a = 0; a < kApplications; ++a) {
    for (int k = 0; k < kKeys; ++k) {
      locations.emplace_back(kProfile, applicationName(a), keyName(k));
      plainKeys.push_back(applicationName(a) + "/" + keyName(k));
    }
  }
  std::vector<std::size_t> order(locations.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::shuffle(order.begin(), order.end(), std::mt19937_64(7));

  Configuration& store = Configuration::config();
  std::size_t checksum = first.size();
  start = Clock::now();
  std::clock_t cpuStart = std::clock();
  for (long i = 0; i < reads; ++i) {
    const KeyLocation& location = locations[order[static_cast<std::size_t>(i) % order.size()]];
    checksum += store.keyValue(location).size();
  }
  const double readTime = seconds(start);
  const double readCpu = cpuSeconds(cpuStart);

  start = Clock::now();
  cpuStart = std::clock();
  for (long i = 0; i < reads; ++i) {
    const std::string& key = plainKeys[order[static_cast<std::size_t>(i) % order.size()]];
    const std::string value = plain.find(key)->second;
    checksum += value.size();
  }
  const double plainReadTime = seconds(start);
  const double plainReadCpu = cpuSeconds(cpuStart);
  const double count = static_cast<double>(reads);
  std::printf("%ld reads through Configuration::keyValue (10%% with references), random order:\n"
              "  %.0f reads/s (wall), %.0f reads per processor second\n",
              reads, count / readTime, count / readCpu);
  std::printf("  reference: the same lookups in a plain std::map<std::string, std::string> with a\n"
              "  copy of the value (no lock, no references): %.0f reads/s (wall), %.0f reads\n"
              "  per processor second\n",
              count / plainReadTime, count / plainReadCpu);

  // Durable writes: each rewrites one 20-key file through a synced temporary file,
  // moves it over the old one and syncs the directory.
  start = Clock::now();
  for (int i = 0; i < kWrites; ++i) {
    store.addOrReplaceKey(KeyLocation(kProfile, applicationName(i % kApplications), keyName(3)),
                          "/changed/" + std::to_string(i));
  }
  const double writeTime = seconds(start);

  // Reference: the same number of files of the same size written and fsynced in place
  // with the OS layer's file object, without the temporary file, the rename and the
  // directory sync.
  std::string contents;
  for (int k = 0; k < kKeys; ++k) contents += keyName(k) + " = " + valueOf(0, k) + "\r\n";
  const std::string plainFile = (root / "plain.txt").string();
  start = Clock::now();
  for (int i = 0; i < kWrites; ++i) {
    Tessam::File file(plainFile, "wb");
    file.write(contents);
    file.sync();
    file.close();
  }
  const double plainWriteTime = seconds(start);
  std::printf("%d durable writes through Configuration::addOrReplaceKey: %.0f writes/s\n",
              kWrites, kWrites / writeTime);
  std::printf("  reference: plain write + fsync of a file of the same size (no temporary\n"
              "  file, rename or directory sync): %.0f writes/s\n",
              kWrites / plainWriteTime);

  Configuration::destroy();
  std::filesystem::remove_all(root);
  std::printf("(checksum %zu)\n", checksum);
  return 0;
}
