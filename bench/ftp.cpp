// Transfers through the FTP client, one file at a time on one session, as the file movers
// and purgers use it: every plain file of a local directory uploaded into a remote
// directory, or every file of a remote directory downloaded into a local one. Prints the
// files per second and the megabytes per second. bench/ftp.sh runs it beside lftp against
// the same server.
//
// Usage: bench_ftp upload|download HOST PORT USER PASSWORD LOCAL_DIRECTORY REMOTE_DIRECTORY
// (the remote directory absolute; it is created for an upload when missing).

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/FtpClient.h"

namespace {

using Clock = std::chrono::steady_clock;

int usage() {
  std::fprintf(stderr,
               "usage: bench_ftp upload|download HOST PORT USER PASSWORD LOCAL_DIRECTORY "
               "REMOTE_DIRECTORY\n");
  return 2;
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 8) return usage();
  const std::string mode = argv[1];
  if (mode != "upload" && mode != "download") return usage();
  const std::string local = argv[6];
  const std::string remote = argv[7];
  try {
    Ludrac::FtpClient client;
    client.open(argv[2], argv[4], argv[5], static_cast<std::uint16_t>(std::atoi(argv[3])), false);
    std::uint64_t bytes = 0;
    std::size_t files = 0;
    const auto start = Clock::now();
    if (mode == "upload") {
      try {
        client.setCurrentDirectory(remote);
      } catch (const Ludrac::FtpException&) {
        client.createDirectory(remote);
        client.setCurrentDirectory(remote);
      }
      std::vector<std::filesystem::path> sources;
      for (const auto& entry : std::filesystem::directory_iterator(local)) {
        if (entry.is_regular_file()) sources.push_back(entry.path());
      }
      for (const auto& source : sources) {
        client.upload(source.string(), source.filename().string());
        bytes += std::filesystem::file_size(source);
        ++files;
      }
    } else {
      client.setCurrentDirectory(remote);
      std::vector<Ludrac::FtpEntry> entries;
      Ludrac::FtpEntry entry;
      for (bool found = client.findFirst("*", entry); found; found = client.findNext(entry)) {
        if (!entry.isDirectory) entries.push_back(entry);
      }
      std::fprintf(stderr, "listing %zu entries: %.2f s\n", entries.size(),
                   std::chrono::duration<double>(Clock::now() - start).count());
      std::filesystem::create_directories(local);
      for (const auto& file : entries) {
        client.download(file.name, local + "/" + file.name);
        bytes += file.size;
        ++files;
      }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%-8s %6zu files %10.1f MB in %7.2f s: %9.1f files/s %8.1f MB/s\n",
                mode.c_str(), files, bytes / 1e6, seconds, files / seconds,
                bytes / 1e6 / seconds);
    client.close();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bench_ftp: %s\n", error.what());
    return 1;
  }
  return 0;
}
