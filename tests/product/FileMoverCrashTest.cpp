// End-to-end: the real kelvara executable moves two thousand files with one file mover,
// to a local directory or to an FTP server, and is killed (SIGKILL) in the middle. Every
// file must then be at its source or whole at its target, and the next start must finish
// the move.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/Files.h"
#include "product/FileMover.h"
#include "support/Files.h"
#include "support/FtpServer.h"
#include "support/Process.h"
#include "support/RemoteSettings.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using Zedazuvo::FileMover;

const std::string kBinary = KELVARA_BINARY_DIR "/bin/kelvara";
constexpr int kFiles = 2000;
constexpr const char* kSharedMemory = "/dev/shm";

std::string nameOf(int i) {
  std::string digits = std::to_string(i);
  return "f" + std::string(4 - digits.size(), '0') + digits + ".dat";
}

// Different sizes (up to 32 KiB) and bytes for every file, so that a part or a mix-up shows.
std::string contentsOf(int i) {
  const std::size_t size = 1 + static_cast<std::size_t>(i) * 7919 % 32768;
  std::string text(size, ' ');
  for (std::size_t j = 0; j < size; ++j) text[j] = static_cast<char>('a' + (i + j) % 26);
  return text;
}

// A fresh directory on the shared-memory file system, removed with its contents.
class SharedMemoryDir {
 public:
  SharedMemoryDir() {
    std::random_device random;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      const std::string candidate =
          std::string(kSharedMemory) + "/kelvara-mover-" + std::to_string(random());
      if (fs::create_directory(candidate)) path_ = candidate;
    }
  }
  ~SharedMemoryDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  SharedMemoryDir(const SharedMemoryDir&) = delete;
  SharedMemoryDir& operator=(const SharedMemoryDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void writeSection(const std::string& root, const std::string& profile, const std::string& name,
                  const std::vector<std::pair<std::string, std::string>>& keys) {
  std::string text;
  for (const auto& [key, value] : keys) text += key + " = " + value + "\r\n";
  fs::create_directories(root + "/" + profile);
  support::writeFile(root + "/" + profile + "/" + name, text);
}

// The last lines of a text.
std::string lastLines(const std::string& text, std::size_t count) {
  std::size_t start = text.size();
  while (count-- > 0 && start > 0) {
    start = text.rfind('\n', start - 1);
    if (start == std::string::npos) return text;
  }
  return text.substr(start);
}

// Files under their final names (temporary ones left out).
std::size_t countFiles(const std::string& directory) {
  std::size_t n = 0;
  std::error_code error;
  for (fs::directory_iterator it(directory, error), end; !error && it != end; it.increment(error)) {
    if (!it->path().filename().string().ends_with(".part")) ++n;
  }
  return n;
}

class FileMoverCrashTest : public ::testing::Test {
 protected:
  // The configuration of one mover BULK from source to target, and the files to move.
  void prepare(const std::string& source, const std::string& target) {
    source_ = source;
    config_ = work_.file("config");
    writeSection(config_, "MAIN", "LOG FILE",
                 {{"LOGGING LEVEL", "40"},
                  {"SIZE LIMIT", "100000000"},
                  {"FILE NAME", work_.file("kelvara.log")}});
    writeSection(config_, "MAIN", "EXECUTION ENVIROMENT",
                 {{"THREAD NAME", "NULL"}, {"OPERATIONAL", "NO"}});
    writeSection(config_, "MAIN", "TELNET DAEMON", support::telnetDaemonSettings());
    writeSection(config_, "MAIN", "SECURITY SYSTEM", support::securitySystemSettings());
    writeSection(config_, "MAIN", "FILE TRANSFER LOG",
                 {{"FILE NAME", work_.file("transfers.log")}});
    writeSection(config_, "THREADS", "DEFAULT",
                 {{"PRIORITY LEVEL", "NO CHANGE"},
                  {"MAX SLEEP TIME", "1000"},
                  {"EXIT AFTER EXCEPTION", "NO"}});
    writeSection(config_, "THREADS", "MAIN", {});
    writeSection(config_, "FILE MOVERS", "BULK",
                 {{"TASK PRIORITY", "0"},
                  {"THREAD NAME", "MAIN"},
                  {"OPERATIONAL", "YES"},
                  {"ACTION TIME", "00:00"},
                  {"ACTION DAY OF WEEK", "EVERY DAY"},
                  {"ACTION FREQUENCY", "ALWAYS"},
                  {"FILE WILDCARD", "*.dat"},
                  {"SOURCE DIRECTORY", source},
                  {"TEMPORARY EXTENSION", ".part"},
                  {"TARGET DIRECTORY", target},
                  {"MAX FILES TO MOVE", "0"},
                  {"PROCESS SUBDIRECTORIES", "NO"},
                  {"DELETE SOURCE FILES", "YES"},
                  // a file at both places (killed between the copy and the deletion)
                  // goes again
                  {"OVERWRITE TARGET FILE", "ALWAYS"}});
    for (int i = 0; i < kFiles; ++i) support::writeFile(source_ + "/" + nameOf(i), contentsOf(i));
  }

  // Starts kelvara, kills it once the target directory (local, or the server's) holds a
  // hundred names, checks that nothing is lost or torn, then starts it again until
  // everything is moved.
  void killMidRunThenFinish(const std::string& targetDirectory) {
    {
      support::Process kelvara(kBinary, {config_});
      ASSERT_TRUE(waitWhileRunning(
          kelvara, [&] { return countFiles(targetDirectory) >= 100; }, 60s))
          << kelvara.error();
      kelvara.kill(SIGKILL);
      ASSERT_TRUE(kelvara.wait(20s));
    }
    EXPECT_GT(countFiles(source_), 0u) << "the run had ended before the kill";

    int atTarget = 0;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = nameOf(i);
      const bool atSource = fs::exists(source_ + "/" + name);
      const bool moved = fs::exists(targetDirectory + "/" + name);
      EXPECT_TRUE(atSource || moved) << name << " is lost";
      if (atSource) {
        EXPECT_EQ(contentsOf(i), support::readFile(source_ + "/" + name)) << name;
      }
      if (moved) {
        EXPECT_EQ(contentsOf(i), support::readFile(targetDirectory + "/" + name))
            << name << " is torn";
        ++atTarget;
      }
    }
    EXPECT_GE(atTarget, 100);
    // Besides the files, at most what was being written: the files staged for the next
    // batch.
    std::size_t temporary = 0;
    for (const auto& entry : fs::directory_iterator(targetDirectory)) {
      const std::string name = entry.path().filename().string();
      if (name.ends_with(".part")) {
        ++temporary;
      } else {
        EXPECT_TRUE(name.ends_with(".dat")) << name;
      }
    }
    EXPECT_LE(temporary, FileMover::kStagedFiles);

    support::Process kelvara(kBinary, {config_});
    ASSERT_TRUE(waitWhileRunning(
        kelvara, [&] { return countFiles(source_) == 0 && countFiles(targetDirectory) == kFiles; },
        90s))
        << "left at the source: " << countFiles(source_) << ", at the target "
        << countFiles(targetDirectory) << "\n"
        << kelvara.error() << "\nlog:\n"
        << lastLines(support::readFile(work_.file("kelvara.log")), 30);
    kelvara.write("EXIT\n");
    EXPECT_TRUE(kelvara.wait(30s));
    for (int i = 0; i < kFiles; ++i) {
      EXPECT_EQ(contentsOf(i), support::readFile(targetDirectory + "/" + nameOf(i))) << nameOf(i);
    }
  }

  // Waits for the condition while reading the child's output (so that it never blocks on
  // a full pipe); false when the child ended or the time ran out first.
  template <typename Condition>
  static bool waitWhileRunning(support::Process& kelvara, Condition condition,
                               std::chrono::milliseconds timeout) {
    bool ended = false;
    const bool met = support::waitUntil(
        [&] {
          ended = ended || kelvara.wait(0ms).has_value();
          return ended || condition();
        },
        timeout);
    return met && !ended;
  }

  support::TempDir work_;
  std::string source_;
  std::string config_;
};

// Source and target on different file systems: each file is copied, synced, renamed into
// place and then deleted at the source, in batches, the slow way, which a kill can
// interrupt.
TEST_F(FileMoverCrashTest, LocalMoveKilledMidRunLosesNoFileAndTheNextStartFinishes) {
  if (!fs::is_directory(kSharedMemory)) GTEST_SKIP() << "no " << kSharedMemory;
  SharedMemoryDir shared;
  ASSERT_FALSE(shared.path().empty());
  const std::string target = work_.file("target");
  fs::create_directories(target);
  if (Tessam::fileStatus(shared.path(), true).device == Tessam::fileStatus(target, true).device) {
    GTEST_SKIP() << kSharedMemory << " and " << work_.path() << " are one file system";
  }
  prepare(shared.path(), target);
  killMidRunThenFinish(target);
}

TEST_F(FileMoverCrashTest, UploadKilledMidRunLosesNoFileAndTheNextStartFinishes) {
  const std::string home = work_.file("home");
  fs::create_directories(home + "/out");
  support::FtpServer::Options options;
  options.home = home;
  support::FtpServer server(options);
  const std::string source = work_.file("source");
  fs::create_directories(source);
  prepare(source, "ftp://" + options.user + ":" + options.password +
                      "@127.0.0.1:" + std::to_string(server.port()) + "/out");
  killMidRunThenFinish(home + "/out");
}

}  // namespace
