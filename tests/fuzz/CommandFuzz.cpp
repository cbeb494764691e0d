// The command interpreter of a running tree: lines sent to the application (the root)
// of the product running on a copy of examples/demo, its workers running, at an access
// level the input chooses. The replies keep to the designed forms, nothing outside the
// work directory is touched, a line below the operator level stores nothing, and the
// tree answers a plain command after every input.
//
// Input: the first byte chooses the level, kLevels[byte - '0' modulo its size]: '0' is
// level 0 (a telnet line without a session in the demo), '3' the operator's 10, '5' the
// administrator's 20, '7' the installer's 30, '8' the console's 100, the others the
// values around them, and '9' the largest value a telnet connection can pass (the
// security system's "DEFAULT ACCESS LEVEL" may be set to any number). The rest is lines separated by line feeds, each stripped of blanks, tabs and
// carriage returns at its ends as the console and the telnet connection do, and sent at
// that level, one after the other. The user name is the console's at level 100 and
// "UNKNOWN" (a telnet line without a session) below; no command reads it.
//
// EXIT and BYE are the console's and the connection's to answer, never the
// interpreter's: they are skipped, as the callers never pass them on. Nothing else of
// the command language stops the application or takes its tree down (the standard
// components refuse REMOVE COMPONENT, REMOVE PERMANENTLY and RENAME), so no other line
// is skipped; a start-up failure of the tree would stop the run.
//
// The tree lives across inputs (starting one takes far longer than a line), so an input
// may act on what earlier ones left: a crash that an input alone does not reproduce
// shows with the inputs before it (-runs over the corpus). To keep the tree from
// drifting into a corner (every worker removed, thousands added) it starts afresh on a
// new copy every kInputsPerTree inputs and as soon as it holds more than kMaxWorkers
// workers.
//
// Every line runs in the security system's peer scope of 127.0.0.1, as a telnet line
// does, the console's too, so that failed LOGINs are counted and locked out as a
// telnet peer's are. The process runs confined (support/Confinement.h): lines that name
// paths or hosts outside cannot do harm, and a failed LOGIN takes no pause (with it the
// target slept through most of its run).

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "components/DCComponent.h"
#include "hosting/DCApplication.h"
#include "platform/Strings.h"
#include "remote/SecuritySystem.h"
#include "support/ChangeWatch.h"
#include "support/Confinement.h"
#include "support/DemoTree.h"
#include "support/FuzzSupport.h"
#include "threads/ThreadManager.h"

namespace {

namespace fs = std::filesystem;
using Application::DCComponent;
using Application::SecuritySystem;

constexpr std::uint32_t kLevels[] = {0, 5, 9, 10, 19, 20, 29, 30, 100, 0xFFFFFFFF};
constexpr std::size_t kLevelCount = sizeof kLevels / sizeof kLevels[0];
constexpr long kInputsPerTree = 20000;
constexpr std::size_t kMaxWorkers = 48;
constexpr long kInputsPerDemoCheck = 1000;

// Commands whose reply may be empty: listings with nothing to list (PARAMETERS of a
// component without parameters, PROPERTIES of one that offers no operation, tables
// without records, a directory without entries, a worker without tasks, no sessions),
// and PRODUCT VERSION when the program's first module carries no version (as here: the
// fuzz target is no product executable).
constexpr std::string_view kMayAnswerNothing[] = {
    "PROPERTIES", "PARAMETERS", "GET TABLES", "GET RECORD FIELDS", "GET RECORDS",
    "COMPONENTS", "TASKS",      "DIRS",       "FILES",             "USERS",
    "PRODUCT VERSION"};

// Size and change time of every file below a directory, by path.
using Snapshot = std::map<std::string, std::pair<std::uintmax_t, std::int64_t>>;

Snapshot snapshot(const fs::path& directory) {
  Snapshot files;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(directory, error);
       !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
    struct stat status {};
    if (::lstat(it->path().c_str(), &status) != 0) continue;
    files[it->path().string()] = {static_cast<std::uintmax_t>(status.st_size),
                                  status.st_mtim.tv_sec * 1000000000LL + status.st_mtim.tv_nsec};
  }
  return files;
}

// What a demo copy holds besides its stored configuration: logs, statistics, the file
// mover's and the purger's directories.
const std::set<std::string> kNotConfiguration = {"kelvara.log", "transfers.log", "statistics",
                                                 "inbox", "outbox", "spool"};

std::string listing(const Snapshot& files) {
  std::string text;
  for (const auto& [path, stamp] : files) text += path + " ";
  return text;
}

struct Setup {
  Setup() : tree(KELVARA_SOURCE_DIR) {
    const char* temporary = std::getenv("TMPDIR");
    if (temporary != nullptr && *temporary != '\0') {
      temporaryDirectory = fs::path(temporary).lexically_normal().string();
    } else {
      std::fprintf(stderr, "TMPDIR is not set: what appears in /tmp is not checked\n");
    }
    originals = snapshot(fs::path(KELVARA_SOURCE_DIR) / "examples" / "demo");
    start();
  }

  // (Re)starts the tree and watches its stored configuration.
  void start() {
    stored.reset();
    tree.start();
    stored = std::make_unique<fuzz::ChangeWatch>(tree.directory(), kNotConfiguration);
  }

  fuzz::DemoTree tree;
  std::unique_ptr<fuzz::ChangeWatch> stored;
  std::string temporaryDirectory;  // empty: not checked
  Snapshot originals;
  long inputs = 0;
};

Setup* setup = nullptr;

// Whether any command that the line may reach (the line itself, or the text after any
// of its colons, which routing hands on) begins with a word whose reply may be empty.
bool mayAnswerNothing(const std::string& line) {
  const std::string upper = Tessam::toUpper(line);
  for (std::size_t at = 0;;) {
    const std::string_view rest = std::string_view(upper).substr(at);
    for (const std::string_view word : kMayAnswerNothing) {
      if (Tessam::startsWith(rest, word)) return true;
    }
    const std::size_t colon = upper.find(':', at);
    if (colon == std::string::npos) return false;
    at = colon + 1;
  }
}

void checkReply(const std::string& line, const std::string& reply, bool threw,
                const std::uint8_t* data, std::size_t size) {
  const std::string detail = "line: " + line + "\n  reply: " + reply;
  fuzz::require(reply.find('\0') == std::string::npos || line.find('\0') != std::string::npos,
                "a reply holds no NUL that its line did not carry", detail, data, size);
  fuzz::require(!threw || !reply.empty(), "an exception that escapes explains itself", detail,
                data, size);
  fuzz::require(!reply.empty() || mayAnswerNothing(line),
                "only a listing may answer nothing", detail, data, size);
  if (Tessam::startsWith(reply, "ERROR:")) {
    fuzz::require(reply.size() > 7 && reply[6] == ' ' && reply.find_first_not_of(' ', 7) != std::string::npos,
                  "an error reply is \"ERROR: \" and its reason", detail, data, size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  fuzz::confine(argc, argv);
  fuzz::withoutLoginPause();
  setup = new Setup;
  // Before the work directory goes (registered earlier, so it runs later).
  std::atexit([] {
    delete setup;
    setup = nullptr;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if (++setup->inputs % kInputsPerTree == 0 ||
      setup->tree.application().threadManager().numberOfComponents() > kMaxWorkers) {
    setup->start();
  }
  const std::uint32_t level = kLevels[static_cast<unsigned char>(data[0] - '0') % kLevelCount];
  const std::string user = level == DCComponent::kConsoleLevel ? "LOCAL CONSOLE" : "UNKNOWN";
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const bool belowOperator = level < DCComponent::kOperatorLevel;
  setup->stored->changes();  // what earlier inputs and the workers did
  {
    const SecuritySystem::PeerScope peer("127.0.0.1");
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string_view::npos) end = text.size();
      const std::string line = Tessam::strip(text.substr(start, end - start));
      start = end + 1;
      const std::string word = Tessam::toUpper(line);
      if (word == "EXIT" || word == "BYE") continue;
      bool threw = false;
      const std::string reply = setup->tree.ask(line, level, user, threw);
      checkReply(line, reply, threw, data, size);
    }
  }

  if (belowOperator) {
    std::string changed;
    for (const std::string& path : setup->stored->changes()) changed += path + " ";
    fuzz::require(changed.empty(), "a line below the operator level stores nothing", changed,
                  data, size);
  }
  if (!setup->temporaryDirectory.empty()) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(setup->temporaryDirectory)) {
      names.push_back(entry.path().string());
    }
    fuzz::require(names.size() == 1 && names[0] == fuzz::workDirectory(),
                  "nothing but the work directory appears in TMPDIR",
                  Tessam::format("%zu entries, the first %s", names.size(),
                                 names.empty() ? "" : names[0].c_str()),
                  data, size);
  }
  // The checkout is read-only to the confined process: looked at now and then only.
  if (setup->inputs % kInputsPerDemoCheck == 0) {
    const Snapshot originals = snapshot(fs::path(KELVARA_SOURCE_DIR) / "examples" / "demo");
    fuzz::require(originals == setup->originals, "the demo's own files stay as they are",
                  listing(originals), data, size);
  }
  bool threw = false;
  const std::string name = setup->tree.ask("NAME", 0, "UNKNOWN", threw);
  fuzz::require(!threw && name == "APPLICATION", "the tree still answers NAME", name, data, size);
  return 0;
}
