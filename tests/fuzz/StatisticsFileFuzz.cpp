// The reader of statistics files: any bytes in a statistics file are loaded without a
// crash, give exactly the counts an independent reading of the stored form finds in
// its whole entries, and what is saved of them reads back the same.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "components/DCConfigurableComponent.h"
#include "configuration/Configuration.h"
#include "configuration/KeyLocation.h"
#include "platform/ByteBuffer.h"
#include "statistics/DCStatistics.h"
#include "statistics/DCStatisticsGroup.h"
#include "support/FuzzSupport.h"

namespace {

namespace fs = std::filesystem;
using Application::Configuration;
using Application::DCConfigurableComponent;
using Application::DCStatistics;
using Application::KeyLocation;

constexpr const char* kProfile = "STATISTICS";

// The owner a statistics takes its defaults from, as the statistics manager is.
class Owner : public DCConfigurableComponent {
 public:
  Owner() : DCConfigurableComponent(KeyLocation("MAIN", "OWNER", ""), nullptr, "OWNER") {}
  DCConfigurableComponent* createDefaultComponent(const std::string& name) override {
    return new DCStatistics(KeyLocation(kProfile, name, ""), this, name);
  }
};

// group id -> (key -> count), counts of 0 left out.
using Counts = std::map<std::uint32_t, std::map<std::uint32_t, std::int32_t>>;

// The stored form read word by word: a group is its id, its entry count and that many
// (key, count) pairs; a later group of the same id replaces the earlier one; the data
// ends at the first piece too short for what comes next (an id without a count, an
// entry cut off), keeping the whole entries before it.
Counts decode(std::string_view bytes) {
  auto word = [&](std::size_t at) {
    std::uint32_t value = 0;
    for (int b = 3; b >= 0; --b) value = value << 8 | static_cast<unsigned char>(bytes[at + b]);
    return value;
  };
  Counts counts;
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at < 8) break;
    const std::uint32_t id = word(at);
    const std::uint32_t promised = word(at + 4);
    at += 8;
    auto& group = counts[id];
    group.clear();
    for (std::uint32_t i = 0; i < promised; ++i) {
      if (bytes.size() - at < 8) return counts;
      const std::uint32_t key = word(at);
      const auto value = static_cast<std::int32_t>(word(at + 4));
      at += 8;
      if (value != 0) group[key] = value;
    }
  }
  return counts;
}

Counts countsOf(DCStatistics& statistics, const Counts& expected) {
  Counts counts;
  for (const auto& [id, unused] : expected) counts[id] = statistics.group(id).entries();
  return counts;
}

// The store's root and the statistics directory in the work directory; the DEFAULT
// statistics points at the directory.
std::string prepareStore() {
  const std::string root = fuzz::workDirectory() + "/config";
  const std::string directory = fuzz::workDirectory() + "/statistics";
  fs::create_directories(root + "/" + kProfile);
  std::ofstream(root + "/" + kProfile + "/DEFAULT")
      << "PATH = " << directory << "\nEXTENSION = .DAY\nPURGE AGE = 0\nTYPE = DAILY\n"
      << "DISPLAY FORMAT = %Y-%m-%d\n";
  Configuration::setConfigPath(root);
  return directory;
}

struct Setup {
  std::unique_ptr<DCStatistics> make(const std::string& name) {
    auto statistics = std::make_unique<DCStatistics>(KeyLocation(kProfile, name, ""), &owner, name);
    statistics->initialize();
    return statistics;
  }

  const std::string directory = prepareStore();
  Owner owner;
  // Made once (making one reads its settings from the store) and reset for each input.
  std::unique_ptr<DCStatistics> loaded = make("LOADED");
  std::unique_ptr<DCStatistics> again = make("AGAIN");
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Setup setup;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string name = setup.directory + "/202612150000.DAY";
  std::ofstream(name, std::ios::binary | std::ios::trunc).write(input.data(), input.size());

  const Counts expected = decode(input);
  DCStatistics& loaded = *setup.loaded;
  loaded.reset();
  loaded.load(name, false);
  fuzz::require(loaded.groupCount() == expected.size(), "every group read, and only those, is kept",
                name, data, size);
  fuzz::require(countsOf(loaded, expected) == expected,
                "the counts loaded are those of the file's whole entries", name, data, size);

  // Saved and loaded again: the same counts, and the saved form is stable.
  Tessam::ByteBuffer first;
  loaded.toBuffer(first);
  const std::string saved(reinterpret_cast<const char*>(first.data()), first.size());
  std::ofstream(name, std::ios::binary | std::ios::trunc).write(saved.data(), saved.size());
  DCStatistics& again = *setup.again;
  again.reset();
  again.load(name, false);
  Tessam::ByteBuffer second;
  again.toBuffer(second);
  fuzz::require(saved == std::string(reinterpret_cast<const char*>(second.data()), second.size()),
                "what is saved of the counts reads back the same", saved, data, size);
  fs::remove(name);
  return 0;
}
