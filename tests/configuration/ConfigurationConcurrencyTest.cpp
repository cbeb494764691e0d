// The configuration store used from several threads at once: readers, writers, cursors
// and changes of applications, for a bounded number of operations each.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "configuration/Configuration.h"
#include "platform/Strings.h"
#include "support/ConfigurationRoot.h"

namespace Application {
namespace {

class ConfigurationConcurrencyTest : public ::testing::Test {
 protected:
  // Asks for the instance at each call instead of keeping a reference, which would dangle after
  // destroy().
  static Configuration& store() { return Configuration::config(); }
  static KeyLocation at(const std::string& application, const std::string& key = "") {
    return KeyLocation("PROFILE", application, key);
  }

  support::ConfigurationRoot root_;
};

TEST_F(ConfigurationConcurrencyTest, ConcurrentFirstUseCreatesOneInstance) {
  // Drops any instance made earlier, so that the eight threads really compete to create it.
  Configuration::destroy();
  std::vector<Configuration*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    // Each thread writes its own element and the vector is never resized, so no lock is needed.
    threads.emplace_back([&seen, i] { seen[i] = &Configuration::config(); });
  }
  for (std::thread& thread : threads) thread.join();
  for (Configuration* instance : seen) EXPECT_EQ(seen.front(), instance);
}

TEST_F(ConfigurationConcurrencyTest, ReadersWritersAndCursorsRunSafelyTogether) {
  constexpr int kWrites = 40;
  store().addOrReplaceKey(at("APP", "COUNTER"), std::string("0"));
  // Readers ask for REF, not COUNTER, so each read covers two keys. OTHER does the same across two
  // applications.
  store().addOrReplaceKey(at("APP", "REF"), std::string("<COUNTER>"));
  store().addOrReplaceKey(at("APP", "OTHER"), std::string("<SHARED/V>"));
  store().addOrReplaceKey(at("SHARED", "V"), std::string("fixed"));

  std::atomic<bool> writing{true};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;

  threads.emplace_back([&] {  // writer: the counter goes up one by one
    for (int i = 1; i <= kWrites; ++i) {
      store().addOrReplaceKey(at("APP", "COUNTER"), std::to_string(i));
    }
    // Set after the last write, so the readers keep going for as long as the counter can still
    // change.
    writing = false;
  });
  threads.emplace_back([&] {  // changes of applications beside the readers
    for (int i = 0; i < 20; ++i) {
      store().addOrReplaceKey(at("TEMP", "K"), std::to_string(i));
      store().copyApplication(at("TEMP"), "TEMP COPY");
      store().renameApplication(at("TEMP COPY"), "TEMP MOVED");
      store().removeApplication(at("TEMP MOVED"));
      // K is the last key of TEMP, so this removes TEMP as well and each round ends with none of
      // the three names left.
      store().removeKey(at("TEMP", "K"));
    }
  });
  for (int reader = 0; reader < 2; ++reader) {
    threads.emplace_back([&] {  // readers: never a torn or falling value
      // Kept per reader: each thread must see the counter rise, but two readers may be at
      // different values.
      long last = 0;
      for (int i = 0; i < 3000 || writing; ++i) {
        const std::string value = store().keyValue(at("APP", "REF"));
        const long number = Tessam::toInt(value);
        // A torn value shows as a non-digit or a number above 40, a stale one as a drop, such as
        // 16 after 17.
        if (!Tessam::isAllDigits(value) || number < last || number > kWrites) ++failures;
        last = number;
        if (store().keyValue(at("APP", "OTHER")) != "fixed") ++failures;
        // The lower-case name must find the same application, also while the profile is changing.
        if (!store().hasKey(at("app", "COUNTER"))) ++failures;
      }
    });
  }
  threads.emplace_back([&] {  // cursors over the changing profile
    for (int i = 0; i < 300; ++i) {
      int applications = 0;
      // The TEMP applications may come and go during the walk, so only a lower bound on the count
      // holds.
      for (Configuration::Cursor cursor(at("")); cursor; ++cursor) {
        store().applicationOrKeyAt(cursor);
        ++applications;
      }
      if (applications < 2) ++failures;  // APP and SHARED are always there
      int keys = 0;
      for (Configuration::Cursor cursor(at("APP")); cursor; ++cursor) {
        store().valueAtCursor(cursor);
        ++keys;
      }
      // Exactly COUNTER, REF and OTHER: the writer replaces the value of COUNTER and never adds a
      // key.
      if (keys != 3) ++failures;
      // Numeric cursors start at application 0, which nobody creates here, so this one must be
      // invalid.
      Configuration::NumericCursor numeric(at(""));
      if (numeric) ++failures;
    }
  });
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(std::to_string(kWrites), store().keyValue(at("APP", "REF")));
  // Checked after all joins, when the last round has removed its applications.
  EXPECT_FALSE(store().hasApplication(at("TEMP")));
  EXPECT_FALSE(store().hasApplication(at("TEMP MOVED")));
}

}  // namespace
}  // namespace Application
