/*
 * Checks how statistics counters are kept in groups, turned into bytes, saved to one file per
 * period and rolled over when the clock passes the period's end. The first tests work on a bare
 * group; the rest build a component through a fixture that writes a configuration, fakes the clock
 * and gives each test a directory of its own. A typical test makes the component, loads, counts,
 * moves the clock, saves, and then compares the files with bytes composed by hand. Later parts
 * cover failed writes, operator commands, the hours around a summer time change, and counting from
 * two threads while periods end. The faked clock is shared state: it must be set before a
 * component is constructed, since the constructor derives its first reset time from it.
 */
#include "statistics/DCStatistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "components/DCConfigurableComponent.h"
#include "components/DCParameter.h"
#include "components/DCPredefinedParameter.h"
#include "platform/ByteBuffer.h"
#include "platform/TimeStamp.h"
#include "statistics/DCStatisticsGroup.h"
#include "support/CapturingLog.h"
#include "support/ConfigurationRoot.h"
#include "support/Files.h"
#include "support/ScopedVariable.h"
#include "support/TempDir.h"
#include "support/Wait.h"

namespace {

namespace fs = std::filesystem;
using Application::DCConfigurableComponent;
using Application::DCParameter;
using Application::DCPredefinedParameter;
using Application::DCStatistics;
using Application::DCStatisticsGroup;
using Application::KeyLocation;
using Tessam::Clock;
using Tessam::TimeStamp;

// Names the profile in both places that must agree: where SetUp writes the settings and the
// KeyLocation of each component that reads them.
constexpr const char* kProfile = "STATISTICS";

// ---------------------------------------------------------------------------------
// The stored form, as bytes: 32-bit little-endian words.

std::string words(std::initializer_list<std::uint32_t> values) {
  // Shifting by 0, 8, 16 and 24 puts the low byte first whatever the machine's own byte order:
  // 65539 (0x00010003) becomes 03 00 01 00.
  std::string bytes;
  for (const std::uint32_t value : values) {
    for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<char>(value >> shift));
  }
  return bytes;
}

// (group, key) -> count, decoded from a file's bytes independently of the component.
using Counts = std::map<std::pair<std::uint32_t, std::uint32_t>, std::int32_t>;

// Expects the form group, number of entries, then that many pairs of key and count. One to three
// bytes left at the end are dropped, and an entry count larger than the data stops at the last
// whole pair. A key that comes twice in the same group keeps its last count, because entries are
// assigned and not added.
Counts decode(const std::string& bytes) {
  std::vector<std::uint32_t> w;
  for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    std::uint32_t value = 0;
    // Goes from the highest byte down; the cast to unsigned char keeps a byte of 0x80 or more from
    // being sign-extended over the bytes already gathered.
    for (int b = 3; b >= 0; --b) value = value << 8 | static_cast<unsigned char>(bytes[i + b]);
    w.push_back(value);
  }
  Counts counts;
  for (std::size_t i = 0; i + 1 < w.size();) {
    const std::uint32_t group = w[i];
    const std::uint32_t n = w[i + 1];
    i += 2;
    for (std::uint32_t e = 0; e < n && i + 1 < w.size(); ++e, i += 2) {
      counts[{group, w[i]}] = static_cast<std::int32_t>(w[i + 1]);
    }
  }
  return counts;
}

// Packs the pair as a group does: category in the upper 16 bits, subcategory in the lower. key(2,
// 3) is 131075, and key(2, 0) is the entry that holds the total of category 2.
std::uint32_t key(std::uint32_t category, std::uint32_t subcategory) {
  return category * 65536 + subcategory;
}

// ---------------------------------------------------------------------------------
// Groups

TEST(DCStatisticsGroupTest, KeepsTheCategoryTotalOnlyThroughIncrease) {
  // One operation on the group. For 'r' the value is not used, so the cases give 0 there.
  struct Step {
    char op;  // i increase, s set, r reset one entry
    std::uint32_t category, subcategory;
    std::int32_t value;
  };
  // The steps run in order on one fresh group; entries is its complete expected content, so an
  // entry that should not exist fails the case as well.
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::map<std::uint32_t, std::int32_t> entries;
  };
  const Case cases[] = {
      {"a subcategory counts into the total", {{'i', 1, 5, 3}, {'i', 1, 0, 2}},
       {{key(1, 0), 5}, {key(1, 5), 3}}},
      {"a delta of 0 creates nothing", {{'i', 1, 5, 0}}, {}},
      {"set leaves the total", {{'i', 1, 5, 3}, {'s', 1, 5, 7}}, {{key(1, 0), 3}, {key(1, 5), 7}}},
      {"reset of one entry leaves the total", {{'i', 1, 5, 3}, {'r', 1, 5, 0}}, {{key(1, 0), 3}}},
      {"negative deltas", {{'i', 2, 1, 4}, {'i', 2, 1, -6}}, {{key(2, 0), -2}, {key(2, 1), -2}}},
      // 1 * 65536 + 65536 is the key of category 2, subcategory 0: nothing checks it.
      {"a subcategory above 65535 runs into the category", {{'i', 1, 65536, 1}},
       {{key(1, 0), 1}, {key(2, 0), 1}}},
      {"counts wrap at 32 bits", {{'s', 3, 0, 2147483647}, {'i', 3, 0, 1}},
       {{key(3, 0), -2147483647 - 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DCStatisticsGroup group;
    for (const Step& step : c.steps) {
      if (step.op == 'i') group.increase(step.category, step.subcategory, step.value);
      if (step.op == 's') group.set(step.category, step.subcategory, step.value);
      if (step.op == 'r') group.reset(step.category, step.subcategory);
    }
    EXPECT_EQ(c.entries, group.entries());
    // Each entry takes two 32-bit words, its key and its count. The group number and the entry
    // count that precede them in the stored form are not part of size().
    EXPECT_EQ(c.entries.size() * 8, group.size());
  }
}

// Adding copies entry by entry and does not go through the totals of increase: the -4 of
// subcategory 2 leaves the total at the 9 that was set, where increase would have made it 5.
TEST(DCStatisticsGroupTest, AddSkipsZeroCountsAndAddsTotalsAsEntries) {
  DCStatisticsGroup other;
  other.set(1, 1, 0).set(1, 2, -4).set(1, 0, 9);
  DCStatisticsGroup group;
  group.set(1, 2, 10);
  group += other;
  const std::map<std::uint32_t, std::int32_t> expected{{key(1, 0), 9}, {key(1, 2), 6}};
  EXPECT_EQ(expected, group.entries());
  EXPECT_EQ(0u, group.get(1, 1));  // the zero entry did not come along
  // Adding a group to itself reads and writes the same entries; -4 must become -8 exactly once.
  // get returns the count unsigned, hence the cast of the expected value.
  EXPECT_EQ(static_cast<std::uint32_t>(-8), other.add(other).get(1, 2));  // itself: doubled
}

// Two decimals are cut, not rounded: 2 of 3 gives 66.66%. A part larger than the whole, 3 of 2,
// stops at 99.99%, so 100.00% appears only for equal numbers, and a whole of 0 gives the short
// text 0%. The case 29 of 100 matters because 0.29 * 100 in double arithmetic lies just below 29
// and would be cut to 28.99.
TEST(DCStatisticsGroupTest, PercentageIsTruncatedAndCapped) {
  const std::pair<std::pair<std::uint32_t, std::uint32_t>, const char*> cases[] = {
      {{5, 0}, "0%"},        {{3, 2}, "99.99%"},   {{1, 3}, "33.33%"},
      {{29, 100}, "29.00%"}, {{2, 2}, "100.00%"},  {{2, 3}, "66.66%"},
  };
  for (const auto& [arguments, text] : cases) {
    EXPECT_EQ(text, DCStatisticsGroup::percentage(arguments.first, arguments.second))
        << arguments.first << "/" << arguments.second;
  }
}

// ---------------------------------------------------------------------------------
// The statistics component

// The owner a statistics takes its defaults from: like the statistics manager, it holds
// a default component made from the application DEFAULT of the statistics profile.
class StatisticsOwner : public DCConfigurableComponent {
 public:
  StatisticsOwner() : DCConfigurableComponent(KeyLocation("MAIN", "OWNER", ""), nullptr, "OWNER") {}
  // The key is built from the name passed in, so the settings stored under that name in the
  // profile become the default component's values. The new component gets this owner as its
  // parent.
  DCConfigurableComponent* createDefaultComponent(const std::string& name) override {
    return new DCStatistics(KeyLocation(kProfile, name, ""), this, name);
  }
};

// A local reading.
TimeStamp at(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
             int millisecond = 0) {
  // Read in the process's local zone, so the result depends on TZ; the clock change tests set the
  // zone before their first call.
  return TimeStamp::fromLocal(year, month, day, hour, minute, second, millisecond);
}

// Components made by a test are locals of that test and hold a raw pointer to owner_, which
// outlives them as a member of the fixture. The fixture's members are constructed before SetUp
// runs, so owner_ stays empty until make() is first called.
class DCStatisticsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The DEFAULT statistics gives the directory and the display format; each of the
    // others its type and extension. The store reads the profile once: all written here.
    root_.write(kProfile, "DEFAULT",
                {{"PATH", directory_},
                 {"EXTENSION", ".DEF"},
                 {"PURGE AGE", "0"},
                 {"TYPE", "DAILY"},
                 {"DISPLAY FORMAT", "%Y-%m-%d"}});
    // Pairs the value of "TYPE" with the extension. Distinct extensions let several statistics
    // share one directory without taking each other's files.
    const std::pair<const char*, const char*> types[] = {
        {"HOURLY", ".HR"},  {"DAILY", ".DAY"},    {"PER WEEK", ".WK"},
        {"PER MONTH", ".MON"}, {"PER YEAR", ".YR"}, {"TOTAL", ".TOT"}};
    for (const auto& [type, extension] : types) {
      root_.write(kProfile, applicationOf(type), {{"TYPE", type}, {"EXTENSION", extension}});
    }
  }
  // The faked clock belongs to the whole process; left in place, it would carry over into the
  // tests that run afterwards.
  void TearDown() override { Clock::resetForTesting(); }

  // Drops the prefix, so "PER WEEK" is stored under the application WEEK while "DAILY" stays as it
  // is. SetUp and make() both use it, which keeps the section written and the section read the
  // same.
  static std::string applicationOf(const std::string& type) {
    return type.substr(0, 4) == "PER " ? type.substr(4) : type;
  }

  // The statistics of the "TYPE" value, initialised with the clock at `now`, not loaded.
  std::unique_ptr<DCStatistics> make(const std::string& type, const TimeStamp& now) {
    // Has to come before the construction below, because a new statistics sets its reset time to
    // 00:00 of the clock's current day.
    Clock::setForTesting(now);
    // Made on first use and then shared, so a test with two statistics gives both the same parent.
    // Creating it earlier, as a plain member, would read the profile before SetUp has written it.
    if (!owner_) {
      owner_ = std::make_unique<StatisticsOwner>();
      owner_->initialize();
    }
    const std::string name = applicationOf(type);
    auto statistics =
        std::make_unique<DCStatistics>(KeyLocation(kProfile, name, ""), owner_.get(), name);
    // Reads the parameters, among them "PATH", which creates the directory. Tests can therefore
    // write files into it after make() and before load().
    statistics->initialize();
    return statistics;
  }
  std::string file(const std::string& name) const { return directory_ + "/" + name; }
  // The file names of the directory, in order.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory_)) {
      names.push_back(entry.path().filename().string());
    }
    // A directory iterator gives no particular order, so the names are sorted to be comparable
    // with a fixed list.
    std::sort(names.begin(), names.end());
    return names;
  }

  support::ConfigurationRoot root_;  // first: the store goes after everything else
  support::TempDir dir_;
  // Initialised from dir_ and so declared after it. Only the name is fixed here; the directory
  // itself does not exist until a component has been initialised.
  const std::string directory_ = dir_.file("statistics");  // created by "PATH"
  // Declared last and so destroyed first, while the configuration and the directory still exist.
  std::unique_ptr<StatisticsOwner> owner_;
};

TEST_F(DCStatisticsTest, TakesItsParametersFromTheDefaultStatistics) {
  const auto statistics = make("DAILY", at(2003, 6, 14, 10));
  EXPECT_EQ("DCStatistics", statistics->type());
  EXPECT_TRUE(statistics->isType("DCConfigurableComponent"));
  const char* const names[] = {"PATH", "EXTENSION", "PURGE AGE", "TYPE", "DISPLAY FORMAT"};
  std::vector<std::string> listed;
  for (const DCParameter* parameter : statistics->parameterVector()) {
    listed.push_back(parameter->name());
    // Masking with 71 requires each of these property bits to be set and accepts further ones.
    EXPECT_EQ(71u, parameter->properties() & 71u) << parameter->name();
    EXPECT_TRUE(parameter->hasDefaultValue()) << parameter->name();
  }
  EXPECT_EQ(std::vector<std::string>(std::begin(names), std::end(names)), listed);
  EXPECT_EQ(directory_, statistics->path());
  EXPECT_TRUE(fs::is_directory(directory_));  // "PATH" created it
  EXPECT_EQ(".DAY", statistics->extension());  // its own value wins over the default
  EXPECT_EQ("%Y-%m-%d", statistics->parameter("DISPLAY FORMAT")->value());
  // The cast shows that the parameter is the kind with a fixed list of values. The assertion after
  // it stops the test before a null pointer is used.
  const auto* type = dynamic_cast<const DCPredefinedParameter*>(statistics->parameter("TYPE"));
  ASSERT_NE(nullptr, type);
  EXPECT_EQ((std::vector<std::string>{"PER WEEK", "PER MONTH", "PER YEAR", "DAILY", "HOURLY",
                                      "TOTAL"}),
            type->displayList());
  // Constructed: today 00:00, changed, no groups.
  EXPECT_EQ(at(2003, 6, 14), statistics->resetTime());
  EXPECT_TRUE(statistics->isChanged());
  EXPECT_EQ(0u, statistics->groupCount());
}

TEST_F(DCStatisticsTest, TypeTextsSetTheTypeAndTheHourlyInterval) {
  // One object goes through the whole table, so the order of the cases matters: HOURLY sets 3600,
  // which PER WEEK and TOTAL leave alone, then DAILY sets 86400, which PER YEAR and PER MONTH
  // leave alone.
  const auto statistics = make("DAILY", at(2003, 6, 14));
  EXPECT_EQ(DCStatistics::kDaily, statistics->statisticsType());
  EXPECT_EQ(86400u, statistics->resetInterval());
  struct Case {
    const char* command;
    std::uint32_t type;
    std::uint32_t interval;
  };
  const Case cases[] = {
      {"MODIFY TYPE=HOURLY", DCStatistics::kHourly, 3600},
      {"MODIFY TYPE=PER WEEK", DCStatistics::kWeekly, 3600},  // the interval stays
      {"MODIFY TYPE=TOTAL", DCStatistics::kTotal, 3600},
      {"MODIFY TYPE=DAILY", DCStatistics::kDaily, 86400},
      {"MODIFY TYPE=PER YEAR", DCStatistics::kYearly, 86400},
      {"MODIFY TYPE=PER MONTH", DCStatistics::kMonthly, 86400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ("OK", statistics->processInput(c.command, 100, "TEST"));
    EXPECT_EQ(c.type, statistics->statisticsType());
    EXPECT_EQ(c.interval, statistics->resetInterval());
  }
  // Texts outside the parameter's list reach setType only when called directly.
  statistics->setType("TWICE A DAY");  // "DAY" is found
  EXPECT_EQ(DCStatistics::kDaily, statistics->statisticsType());
  // None of the texts a type is recognised by occurs in this word. The failure on the next line is
  // reached only when setType returns normally.
  try {
    statistics->setType("FORTNIGHTLY");
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(DCStatistics::kUnknownTypeText, error.what());
  }
  // An interval of zero is ignored and the earlier 86400 seconds stay in force.
  statistics->setResetInterval(TimeStamp(0, 0));
  EXPECT_EQ(86400u, statistics->resetInterval());
  // The second argument is in milliseconds: 1800500 ms is 1800.5 s, and the half second is cut
  // off.
  statistics->setResetInterval(TimeStamp(0, 1800500));
  EXPECT_EQ(1800u, statistics->resetInterval());
}

TEST_F(DCStatisticsTest, NextResetTimeEndsTheFollowingPeriod) {
  // from is the time whose successor is asked for and now is what the clock shows. Only the hourly
  // cases depend on now.
  struct Case {
    const char* type;
    TimeStamp from;
    TimeStamp now;
    TimeStamp next;
  };
  // Also serves as the clock's time in the cases whose result does not depend on it.
  const TimeStamp jan1 = at(2024, 1, 1);  // a Monday
  // Daily and weekly steps keep the time of day (10:30 stays 10:30), while monthly and yearly
  // steps go to 00:00 on the first day of the next month or year. An hourly step counts intervals:
  // from 00:00 with the clock at 10:20, ten hours are too few, so eleven give 11:00; one
  // millisecond past 48 hours gives the 49th. A start already later than the clock, 12:00 against
  // 10:20, is returned unchanged.
  const Case cases[] = {
      {"DAILY", at(2003, 6, 14), at(2003, 6, 14, 10), at(2003, 6, 15)},
      {"DAILY", at(2003, 6, 14, 10, 30), at(2003, 6, 14), at(2003, 6, 15, 10, 30)},
      // Weekly: the Saturday after, from every weekday of the week of 1 January 2024.
      {"PER WEEK", jan1, jan1, at(2024, 1, 6)},
      {"PER WEEK", at(2024, 1, 2), jan1, at(2024, 1, 6)},
      {"PER WEEK", at(2024, 1, 3), jan1, at(2024, 1, 6)},
      {"PER WEEK", at(2024, 1, 4), jan1, at(2024, 1, 6)},
      {"PER WEEK", at(2024, 1, 5, 13), jan1, at(2024, 1, 6, 13)},
      {"PER WEEK", at(2024, 1, 6), jan1, at(2024, 1, 13)},  // Saturday: 7 days
      {"PER WEEK", at(2024, 1, 7), jan1, at(2024, 1, 13)},  // Sunday: 6 days
      {"PER MONTH", at(2003, 12, 1), jan1, at(2004, 1, 1)},
      {"PER MONTH", at(2003, 12, 31, 23, 59), jan1, at(2004, 1, 1)},
      {"PER MONTH", at(2024, 2, 29, 12), jan1, at(2024, 3, 1)},
      {"PER YEAR", at(2003, 1, 1), jan1, at(2004, 1, 1)},
      {"PER YEAR", at(2003, 12, 31, 23, 59), jan1, at(2004, 1, 1)},
      {"TOTAL", at(2003, 6, 14, 10), jan1, at(2100, 1, 1)},
      // Hourly: the first whole number of intervals from the time not earlier than now.
      {"HOURLY", at(2003, 6, 14), at(2003, 6, 14, 10, 20), at(2003, 6, 14, 11)},
      {"HOURLY", at(2003, 6, 14), at(2003, 6, 14, 11), at(2003, 6, 14, 11)},
      {"HOURLY", at(2003, 6, 14), at(2003, 6, 16, 0, 0, 0, 1), at(2003, 6, 16, 1)},
      {"HOURLY", at(2003, 6, 14, 12), at(2003, 6, 14, 10, 20), at(2003, 6, 14, 12)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " from " + c.from.format("%Y-%m-%d %H:%M") + " at " +
                 c.now.format("%Y-%m-%d %H:%M:%S"));
    // A new component for each case, because make() is also what sets the clock to the case's
    // time.
    const auto statistics = make(c.type, c.now);
    EXPECT_EQ(c.next, statistics->nextResetTime(c.from));
  }
}

TEST_F(DCStatisticsTest, PeriodEndsOnlyOnceTheClockIsPastIt) {
  const auto statistics = make("HOURLY", at(2003, 6, 14, 10, 20));
  // Moves the reset time from the constructed 00:00 of the day to the first full hour not before
  // 10:20.
  statistics->increaseResetTime();
  EXPECT_EQ(at(2003, 6, 14, 11), statistics->resetTime());
  Clock::setForTesting(at(2003, 6, 14, 11));
  EXPECT_FALSE(statistics->shouldReset());  // equal is not later
  Clock::setForTesting(at(2003, 6, 14, 11, 0, 0, 1));
  EXPECT_TRUE(statistics->shouldReset());
  // The file of a time after the next period is not valid.
  EXPECT_TRUE(statistics->isValidTime(at(2003, 6, 14, 12)));
  // With the reset time at 11:00, the following period ends at 12:00. That moment is still
  // accepted and one minute later is not.
  EXPECT_FALSE(statistics->isValidTime(at(2003, 6, 14, 12, 1)));
}

TEST_F(DCStatisticsTest, IntervalStartIsOnePeriodBeforeTheEnd) {
  // Chosen as the last day of a month: a month back there is no 31 February, so the result is the
  // 29th, 2004 being a leap year. The time of day, 06:00, is kept in each type but TOTAL, which
  // has no start and gives the zero time.
  const TimeStamp end = at(2004, 3, 31, 6);
  const std::pair<const char*, TimeStamp> cases[] = {
      {"HOURLY", at(2004, 3, 31, 5)},      {"DAILY", at(2004, 3, 30, 6)},
      {"PER WEEK", at(2004, 3, 24, 6)},    {"PER MONTH", at(2004, 2, 29, 6)},
      {"PER YEAR", at(2003, 3, 31, 6)},    {"TOTAL", TimeStamp(0, 0)},
  };
  for (const auto& [type, start] : cases) {
    SCOPED_TRACE(type);
    EXPECT_EQ(start, make(type, end)->intervalStartTime(end));
  }
}

TEST_F(DCStatisticsTest, CountersSetChangedAndQueriesCreateGroups) {
  const auto statistics = make("DAILY", at(2003, 6, 14));
  // A constructed statistics counts as changed; reset() clears the mark, so the checks below see
  // what the counting itself does.
  statistics->reset();
  EXPECT_FALSE(statistics->isChanged());
  statistics->increase(4, 1, 1, 0);  // nothing counted, but changed all the same
  EXPECT_TRUE(statistics->isChanged());
  EXPECT_TRUE(statistics->hasGroup(4));
  EXPECT_EQ(0u, statistics->group(4).count());
  EXPECT_FALSE(statistics->hasGroup(5));
  EXPECT_EQ(0u, statistics->get(5, 1, 0));
  EXPECT_TRUE(statistics->hasGroup(5));  // a query creates the group

  const auto other = make("HOURLY", at(2003, 6, 14));
  // The arguments are group, category, subcategory and value. The increase puts 4 into subcategory
  // 3 and into the total of category 2; set touches just the one entry.
  other->increase(1, 2, 3, 4).set(6, 1, 0, -2);
  // The reset wipes the 1 just counted. The sums below can therefore come only from other: a
  // leftover would make the total 5 instead of 4.
  statistics->increase(1, 2, 0, 1).reset();
  statistics->add(*other);
  EXPECT_TRUE(statistics->isChanged());
  EXPECT_EQ(4u, statistics->get(1, 2, 3));
  EXPECT_EQ(4u, statistics->get(1, 2, 0));
  EXPECT_EQ(static_cast<std::uint32_t>(-2), statistics->get(6, 1, 0));
}

TEST_F(DCStatisticsTest, StoredFormIsGroupsOfLittleEndianWords) {
  const auto statistics = make("DAILY", at(2003, 6, 14));
  // set does not keep totals, so the entry of subcategory 0 is set explicitly here.
  statistics->set(2, 1, 0, 5).set(2, 1, 3, 5);
  statistics->get(7, 0, 0);  // an empty group is not written
  Tessam::ByteBuffer buffer;
  statistics->toBuffer(buffer);
  // Reads as group 2 with two entries: key 65536 (category 1, its total) with 5, then key 65539
  // (category 1, subcategory 3) with 5. Entries follow in ascending key order.
  EXPECT_EQ(words({2, 2, 65536, 5, 65536 + 3, 5}), buffer.toString());

  // Two groups read back, entries of 0 dropped; each group read replaces its entries.
  Tessam::ByteBuffer stored;
  // Group 1 with two entries, 7 and 0, followed by group 3 with one entry whose count has all 32
  // bits set, which is -1 when read as signed.
  stored.append(words({1, 2, key(1, 0), 7, key(1, 1), 0, 3, 1, key(2, 2), 0xFFFFFFFF}));
  const auto reader = make("HOURLY", at(2003, 6, 14));
  // An entry of group 1 that the stored bytes do not hold. It must be gone after setData; merging
  // instead of replacing would leave it there.
  reader->set(1, 9, 9, 1);
  reader->setData(stored);
  EXPECT_EQ(2u, reader->groupCount());
  EXPECT_EQ(1u, reader->group(1).count());
  EXPECT_EQ(7u, reader->get(1, 1, 0));
  EXPECT_EQ(0xFFFFFFFFu, reader->get(3, 2, 2));
  EXPECT_EQ(0u, reader->get(1, 9, 9));
}

// ---------------------------------------------------------------------------------
// Files

TEST_F(DCStatisticsTest, EachPeriodIsSavedToTheFileOfItsEnd) {
  const auto statistics = make("DAILY", at(2003, 6, 14, 10));
  statistics->load();  // no file: the end of today
  EXPECT_EQ(at(2003, 6, 15), statistics->resetTime());
  statistics->increase(1, 2, 3, 4);
  statistics->save();
  EXPECT_FALSE(statistics->isChanged());
  // A file is named after the end of its period: the counts of 14 June go to 15 June 00:00. The
  // single increase shows up as two entries, the total and subcategory 3.
  EXPECT_EQ(words({1, 2, key(2, 0), 4, key(2, 3), 4}), support::readFile(file("200306150000.DAY")));

  // After midnight: the next save after a change writes the next day's file.
  Clock::setForTesting(at(2003, 6, 15, 0, 0, 30));
  statistics->saveAndRollOver();  // nothing changed: no file, the period moves on
  EXPECT_EQ(at(2003, 6, 16), statistics->resetTime());
  EXPECT_EQ(0u, statistics->groupCount());
  statistics->increase(1, 2, 0, 1);
  // The clock is still before 16 June 00:00, so this writes the current period's file and does not
  // move on.
  statistics->saveAndRollOver();
  EXPECT_EQ((std::vector<std::string>{"200306150000.DAY", "200306160000.DAY"}), files());
  EXPECT_EQ(words({1, 1, key(2, 0), 1}), support::readFile(file("200306160000.DAY")));
  // The finished period's file keeps its content when the next period is saved.
  EXPECT_EQ(words({1, 2, key(2, 0), 4, key(2, 3), 4}), support::readFile(file("200306150000.DAY")));

  // Groups that are all empty make an empty file; no group at all makes none.
  statistics->reset();
  // A delta of 0 creates group 3 without an entry and marks the statistics changed, which is what
  // makes the save below write at all. It replaces the file's earlier content with nothing.
  statistics->increase(3, 1, 1, 0);
  statistics->save();
  EXPECT_EQ("", support::readFile(file("200306160000.DAY")));
  EXPECT_TRUE(fs::exists(file("200306160000.DAY")));
  Clock::setForTesting(at(2003, 6, 16, 0, 0, 1));
  statistics->saveAndRollOver();
  // The reset removes the group again, so the save has nothing to write for the period that ends
  // on 17 June.
  statistics->increase(3, 1, 1, 0).reset();
  statistics->save();
  EXPECT_FALSE(fs::exists(file("200306170000.DAY")));
}

TEST_F(DCStatisticsTest, LoadResumesTheLatestValidPeriod) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, std::uint32_t>> files;  // name, count of (1, 1, 0)
    TimeStamp resetTime;
    std::uint32_t count;
  };
  // The clock shows 14 June 10:00, so the current period ends at 15 June 00:00 and that is the
  // latest name accepted: a file of 16 June already belongs to the future. Among the accepted
  // files the latest wins, even when its period is over. Without one, the reset time becomes the
  // end of today and the counters start at 0.
  const Case cases[] = {
      {"today's file", {{"200306140000.DAY", 3}, {"200306150000.DAY", 5}}, at(2003, 6, 15), 5},
      {"only yesterday's", {{"200306140000.DAY", 3}}, at(2003, 6, 14), 3},
      // A clock set back: the file of the day after tomorrow is no period of ours.
      {"a file from the future", {{"200306170000.DAY", 9}}, at(2003, 6, 15), 0},
      {"an older file and one from the future", {{"200306130000.DAY", 1}, {"200306160000.DAY", 2}},
       at(2003, 6, 13), 1},
      {"other extensions", {{"200306150000.HR", 4}, {"200306150000.DAYS", 4}}, at(2003, 6, 15), 0},
      {"nothing", {}, at(2003, 6, 15), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the files of the case before. It has to precede make(), whose "PATH" creates the
    // directory again; on the first round there is nothing to remove, which is no error.
    fs::remove_all(directory_);
    const auto statistics = make("DAILY", at(2003, 6, 14, 10));
    for (const auto& [name, count] : c.files) {
      support::writeFile(file(name), words({1, 1, key(1, 0), count}));
    }
    statistics->load();
    EXPECT_EQ(c.resetTime, statistics->resetTime());
    // Checked last, since get creates group 1 in the cases that loaded nothing.
    EXPECT_EQ(c.count, statistics->get(1, 1, 0));
  }
}

TEST_F(DCStatisticsTest, YesterdaysResumedFileIsWrittenBackAtTheFirstSave) {
  const auto statistics = make("DAILY", at(2003, 6, 14, 10));
  // The name is the end of the period of 13 June, which is over by the clock's 10:00 on the 14th,
  // yet load resumes it because no later file exists.
  support::writeFile(file("200306140000.DAY"), words({1, 1, key(1, 0), 3}));
  statistics->load();
  statistics->increase(1, 1, 0, 2);  // counted before the first save: still yesterday's
  // The resumed period has ended, so its 3 + 2 = 5 go back to its own file; then the counters are
  // cleared and the reset time becomes the end of today.
  statistics->saveAndRollOver();
  EXPECT_EQ(words({1, 1, key(1, 0), 5}), support::readFile(file("200306140000.DAY")));
  EXPECT_EQ(at(2003, 6, 15), statistics->resetTime());
  EXPECT_EQ(0u, statistics->groupCount());
  EXPECT_FALSE(fs::exists(file("200306150000.DAY")));
}

TEST_F(DCStatisticsTest, PurgeDeletesFilesWhoseEndIsPurgeAgeInThePast) {
  const TimeStamp now = at(2003, 6, 14, 10);
  const char* const all[] = {"200306120959.DAY",   // more than a day ago
                             "200306131000.DAY",   // exactly a day ago
                             "200306131000-2.DAY", // a second pass, by its time
                             "200306131001.DAY",   // less than a day ago
                             "200306150000.DAY"};  // the current period
  struct Case {
    std::uint32_t age;
    std::uint32_t deleted;
  };
  // A file goes when its end is at or before the clock minus the age. A day back from 14 June
  // 10:00 is 13 June 10:00, which takes the first three names; an hour back is 09:00 on the 14th,
  // which takes the fourth as well. An age of 0 turns purging off instead of deleting whatever has
  // ended.
  for (const Case c : {Case{0, 0}, Case{86400, 3}, Case{3600, 4}}) {
    SCOPED_TRACE(c.age);
    const auto statistics = make("DAILY", now);
    for (const char* name : all) support::writeFile(file(name), "");
    support::writeFile(file("200301010000.HR"), "");  // another statistics' file
    statistics->setPurgeAge(c.age);
    EXPECT_EQ(c.deleted, statistics->purgeFiles());
    // Six files were written: five of this statistics and one with another extension, which the
    // purge must not count or delete.
    EXPECT_EQ(6 - c.deleted, files().size());
    EXPECT_TRUE(fs::exists(file("200306150000.DAY")));
    EXPECT_TRUE(fs::exists(file("200301010000.HR")));
    // Leaves an empty directory, so the files that survived one age do not add to the count of the
    // next.
    fs::remove_all(directory_);
    fs::create_directories(directory_);
  }
}

TEST_F(DCStatisticsTest, StrayShortAndDamagedFilesAreReportedAndSurvived) {
  // Started before the component is made, so the list checked below also contains anything logged
  // during its construction and initialisation.
  support::ScopedCapture capture;
  const auto statistics = make("DAILY", at(2003, 6, 14, 10));
  // Has the right extension but a name that is no time. The count of 99 would show up in the
  // checks below if the file were loaded by mistake.
  support::writeFile(file("OLD.DAY"), words({1, 1, key(1, 0), 99}));
  support::writeFile(file("2003061X0000.DAY"), words({1, 1, key(1, 0), 99}));
  // Today's file promises three entries of group 1 and holds one and a half, then a
  // stray byte; before it, group 2 is whole.
  support::writeFile(file("200306150000.DAY"),
                     words({2, 1, key(1, 0), 4, 1, 3, key(5, 0), 6, key(5, 1)}) + "\x07");
  ASSERT_NO_THROW(statistics->load());
  EXPECT_EQ(at(2003, 6, 15), statistics->resetTime());
  EXPECT_EQ(4u, statistics->get(2, 1, 0));
  // The first entry of the cut-off group is complete and kept. The second has its key but only one
  // byte where the count should be, so it is dropped.
  EXPECT_EQ(6u, statistics->get(1, 5, 0));
  EXPECT_EQ(2u, statistics->groupCount());

  statistics->setPurgeAge(1);
  EXPECT_NO_THROW(statistics->purgeFiles());  // the strays are skipped, not reported again
  // A file that cannot be read at all (nor its "_" companion) loads as nothing.
  statistics->load(file("200306160000.DAY"), true);
  EXPECT_EQ(2u, statistics->groupCount());

  std::vector<std::string> reported;
  for (const auto& [code, text] : capture.log().lines()) {
    EXPECT_EQ(20u, code) << text;
    reported.push_back(text);
  }
  // Two names that are no time, the damaged file and the unreadable one give one line each. The
  // names are listed in the order of reporting, so both strays come before the file that is then
  // loaded.
  ASSERT_EQ(4u, reported.size());
  const char* const named[] = {"/2003061X0000.DAY", "/OLD.DAY", "/200306150000.DAY",
                               "/200306160000.DAY"};
  for (std::size_t i = 0; i < reported.size(); ++i) {
    EXPECT_NE(std::string::npos, reported[i].find(directory_ + named[i])) << reported[i];
    // rfind with a start position of 0 can match only at the beginning, so this checks that the
    // line starts with the statistics' name.
    EXPECT_EQ(0u, reported[i].rfind("DAILY:", 0)) << reported[i];
  }
  EXPECT_THROW(DCStatistics::timestampOf("OLD.DAY"), std::logic_error);
  // Only the twelve digits of year, month, day, hour and minute are read; the mark of a second
  // pass and the extension do not matter.
  EXPECT_EQ(at(2003, 6, 15, 23, 59), DCStatistics::timestampOf("200306152359-2.anything"));
}

TEST_F(DCStatisticsTest, FailedWritesLoseNothing) {
  const auto statistics = make("DAILY", at(2003, 6, 14, 10));
  statistics->load();
  statistics->increase(1, 1, 0, 3);
  // A directory where the file is written first makes every attempt fail.
  const std::string today = file("200306150000.DAY");
  // The data goes to the name with "_" appended before it gets its final name, so this directory
  // blocks each write while the final name stays free.
  fs::create_directory(today + "_");
  EXPECT_THROW(statistics->save(), std::runtime_error);
  EXPECT_TRUE(statistics->isChanged());
  // A failed write leaves the counters marked as changed, which is what makes a later save try
  // again.
  EXPECT_THROW(statistics->saveAndRollOver(), std::runtime_error);
  EXPECT_TRUE(statistics->isChanged());

  // The period ends while its file cannot be written: its counters wait in memory.
  Clock::setForTesting(at(2003, 6, 15, 0, 1));
  // The exception does not stop the roll-over: the reset time still moves to 16 June. The 3
  // counted so far are kept apart from the new period, so the 4 counted next are not mixed with
  // them.
  EXPECT_THROW(statistics->saveAndRollOver(), std::runtime_error);
  EXPECT_EQ(at(2003, 6, 16), statistics->resetTime());
  statistics->increase(1, 1, 0, 4);
  EXPECT_THROW(statistics->saveAndRollOver(), std::runtime_error);  // still in the way
  EXPECT_FALSE(fs::exists(today));
  EXPECT_TRUE(statistics->isChanged());  // the new period's write waited too

  // fs::remove also deletes an empty directory, which clears the way for both waiting files.
  fs::remove(today + "_");
  // One call now writes both: the waiting period gets its 3 under 15 June and the current one its
  // 4 under 16 June.
  statistics->saveAndRollOver();
  EXPECT_EQ(words({1, 1, key(1, 0), 3}), support::readFile(today));
  EXPECT_EQ(words({1, 1, key(1, 0), 4}), support::readFile(file("200306160000.DAY")));
  EXPECT_FALSE(statistics->isChanged());
}

TEST_F(DCStatisticsTest, GetAvailableStatisticsListsThePastPeriods) {
  const auto statistics = make("DAILY", at(2003, 6, 14, 10));
  for (const char* name : {"200306130000.DAY", "200306140000.DAY", "200306150000.DAY",
                           "200306170000.DAY"}) {
    support::writeFile(file(name), "");
  }
  statistics->load();  // today's: 15 June
  // Each line holds the day number of a period's end and of its start, each followed by 0: the
  // file of 14 June gives day13 + 1 and day13. The current period's file, 15 June, and the one
  // from the future, 17 June, are left out.
  const std::uint32_t day13 = TimeStamp::dayNumber(2003, 6, 13);
  EXPECT_EQ(std::to_string(day13) + " 0 " + std::to_string(day13 - 1) + " 0\r\n" +
                std::to_string(day13 + 1) + " 0 " + std::to_string(day13) + " 0\r\n",
            statistics->getAvailableStatistics());
}

// ---------------------------------------------------------------------------------
// Commands

TEST_F(DCStatisticsTest, CommandsAnswerOperatorsOnly) {
  const auto statistics = make("DAILY", at(2003, 6, 14, 10));
  statistics->load();
  // Leaves 4 in subcategory 3 and 4 + 3 = 7 in the total, because the second increase counts
  // straight into subcategory 0.
  statistics->increase(2, 1, 3, 4).increase(2, 1, 0, 3);
  // Level 10 is the lowest that gets an answer; 9 is refused. Commands ignore case and the amount
  // of white space, and a number that is missing or not numeric counts as 0, so "GET 2 1" asks for
  // the total and "GET" for group 0.
  struct Case {
    std::uint32_t level;
    const char* command;
    const char* reply;
  };
  // In order: the GETs create groups 0 and 9 that NUMBER OF GROUPS counts.
  const Case cases[] = {
      {10, "GET 2 1 0", "Statistics 7"},
      {10, "get 2 1 3", "Statistics 4"},
      {10, "GET  2\t1 ", "Statistics 7"},
      {10, "GET", "Statistics 0"},
      {10, "GET TABLES", "Statistics 0"},
      {10, "GET 9", "Statistics 0"},
      {10, "NUMBER OF GROUPS", "Number of groups 3"},
      {10, "RESET TIME", "Reset time 2003 June 15 00:00:00"},
      {9, "GET 2 1 0", "ERROR: this command can only be issued by operator"},
      {9, "RESET TIME", "ERROR: this command can only be issued by operator"},
      {9, "NUMBER OF GROUPS", "ERROR: this command can only be issued by operator"},
  };
  // The table must stay in order and on one object: group 2 exists from the start, and the GETs
  // before NUMBER OF GROUPS add groups 0 and 9, which makes 3.
  for (const Case& c : cases) {
    EXPECT_EQ(c.reply, statistics->processInput(c.command, c.level, "TEST"))
        << c.command << " at " << c.level;
  }
  // Other words go to the base.
  EXPECT_NE(std::string::npos,
            statistics->processInput("PARAMETERS", 100, "TEST").find("DISPLAY FORMAT"));
}

// ---------------------------------------------------------------------------------
// Summer time, in a zone that has it: TZ names Europe/Berlin for the test.

class DCStatisticsClockChangeTest : public DCStatisticsTest {
 protected:
  void SetUp() override {
    // Without the zone's data the C library would treat the name as UTC, and the clock changes
    // would not happen. A skip in SetUp leaves out the test body, but TearDown still runs; it
    // copes because zone_ is then empty.
    if (!fs::exists("/usr/share/zoneinfo/Europe/Berlin")) {
      GTEST_SKIP() << "no time zone data (the tzdata package) on this machine";
    }
    // The variable must be set, and tzset called, before the base SetUp or any test converts a
    // local time.
    zone_.emplace("TZ", "Europe/Berlin");
    ::tzset();
    DCStatisticsTest::SetUp();
  }
  void TearDown() override {
    DCStatisticsTest::TearDown();
    // Undone after the base's own clean-up, in the reverse order of SetUp; the tzset that follows
    // makes the C library take up the restored zone.
    zone_.reset();
    ::tzset();
  }

  // The clock's reading at a real moment: seconds after local midnight of the day.
  static TimeStamp reading(int month, int day, std::time_t seconds) {
    // Adds elapsed seconds to midnight's time_t and only then converts to local time, so the
    // reading jumps as a wall clock does: 3 h 10 min after midnight on 25 October is 02:10, not
    // 03:10.
    return TimeStamp::fromTimeT(TimeStamp::fromLocal(2026, month, day).toTimeT() + seconds);
  }

  std::optional<support::ScopedVariable> zone_;
};

constexpr std::time_t kHour = 3600;

TEST_F(DCStatisticsClockChangeTest, TheRepeatedHourIsAnHourlyPeriodOfItsOwn) {
  // 25 October 2026: at 03:00 summer time the clock shows 02:00 again.
  const std::pair<TimeStamp, int> stages[] = {
      {reading(10, 25, kHour + 30 * 60), 1},          // 01:30 summer time
      {reading(10, 25, 2 * kHour + 30 * 60), 2},      // 02:30 summer time
      {reading(10, 25, 3 * kHour + 10 * 60), 3},      // 02:10 winter time: the clock went back
      {reading(10, 25, 4 * kHour + 10 * 60), 0},      // 03:10
  };
  // Makes sure the zone change is in effect; the stages below would mean nothing if the clock
  // simply read 03:10.
  ASSERT_EQ(at(2026, 10, 25, 2, 10), stages[2].first);
  const auto statistics = make("HOURLY", stages[0].first);
  statistics->load();
  EXPECT_EQ(at(2026, 10, 25, 2), statistics->resetTime());
  EXPECT_FALSE(statistics->resetsAtSecondPass());
  for (const auto& [moment, count] : stages) {
    Clock::setForTesting(moment);
    // Each count lands in the period that is open after this call: 1 in the one ending at the
    // first 02:00, 2 in the one ending at the second 02:00, 3 in the one ending at 03:00. The last
    // round adds 0 and serves to write the third file.
    statistics->saveAndRollOver();  // writes the period that has just ended
    statistics->increase(1, 1, 0, count);
  }
  EXPECT_EQ(at(2026, 10, 25, 4), statistics->resetTime());
  // The name with "-2" sorts first because '-' comes before '.' in ASCII, although its period is
  // the later one.
  EXPECT_EQ((std::vector<std::string>{"202610250200-2.HR", "202610250200.HR", "202610250300.HR"}),
            files());
  EXPECT_EQ(words({1, 1, key(1, 0), 1}), support::readFile(file("202610250200.HR")));
  EXPECT_EQ(words({1, 1, key(1, 0), 2}), support::readFile(file("202610250200-2.HR")));
  EXPECT_EQ(words({1, 1, key(1, 0), 3}), support::readFile(file("202610250300.HR")));

  // Restarted in the second pass, the statistics tells the two 02:00 files apart.
  const auto restarted = make("HOURLY", stages[2].first);
  // With the 03:00 file gone, the two files of 02:00 are the latest left. The later pass must be
  // the one resumed, which its count of 2 proves.
  fs::remove(file("202610250300.HR"));
  restarted->load();
  EXPECT_EQ(at(2026, 10, 25, 2), restarted->resetTime());
  EXPECT_TRUE(restarted->resetsAtSecondPass());
  EXPECT_EQ(2u, restarted->get(1, 1, 0));
}

TEST_F(DCStatisticsClockChangeTest, HourlyPeriodsFollowRealHours) {
  struct Case {
    const char* name;
    int month, day;
    const char* ends;  // the reset times from 00:30 to 04:50 real time; "-2" a second pass
  };
  // Five real hours give five ends on each day. In autumn 02:00 comes twice; in spring 02:00 is
  // skipped, so the period after 01:00 ends at 03:00.
  const Case cases[] = {
      {"an ordinary day", 10, 24, "01:00 02:00 03:00 04:00 05:00"},
      {"autumn", 10, 25, "01:00 02:00 02:00-2 03:00 04:00"},
      {"spring", 3, 29, "01:00 03:00 04:00 05:00 06:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto statistics = make("HOURLY", reading(c.month, c.day, 30 * 60));
    // No case counts anything, so no file is written and each load starts from the end of the
    // current hour.
    statistics->load();
    std::string ends;
    std::string last;
    // Steps of 20 minutes are shorter than a period, so no end is missed. The same end is seen
    // several times in a row and recorded once.
    for (std::time_t minute = 30; minute <= 4 * 60 + 50; minute += 20) {
      Clock::setForTesting(reading(c.month, c.day, minute * 60));
      statistics->saveAndRollOver();
      const std::string end = statistics->resetTime().format("%H:%M") +
                              (statistics->resetsAtSecondPass() ? "-2" : "");
      if (end == last) continue;
      ends += (ends.empty() ? "" : " ") + end;
      last = end;
    }
    EXPECT_EQ(c.ends, ends);
  }
}

// ---------------------------------------------------------------------------------
// Threads

TEST_F(DCStatisticsTest, RollingOverWhileCountingLosesNoIncrement) {
  const auto statistics = make("HOURLY", at(2003, 6, 14, 10, 5));
  statistics->load();  // the period ends at 11:00
  std::atomic<bool> stop{false};
  // Bounds the counting threads even if stop is not set in time.
  const auto deadline = std::chrono::steady_clock::now() + support::kWaitTimeout;
  std::atomic<std::uint32_t> counted[2] = {0, 0};
  std::vector<std::thread> counters;
  for (std::uint32_t t = 0; t < 2; ++t) {
    counters.emplace_back([&, t] {
      while (!stop.load() && std::chrono::steady_clock::now() < deadline) {
        // Subcategories 1 and 2 give each thread an entry of its own, while both add to the same
        // total in subcategory 0, where a lost update would show. counted is raised after the
        // increase and compared only after the join, when the two agree.
        statistics->increase(1, 1, t + 1, 1);
        counted[t].fetch_add(1);
      }
    });
  }
  // Twenty minutes a save, so every third save ends a period; both threads count between
  // any two saves.
  for (int save = 0; save < 30; ++save) {
    const std::uint32_t before[2] = {counted[0].load(), counted[1].load()};
    // Makes sure that both threads have counted since the previous save, so each roll-over really
    // meets counting in progress.
    ASSERT_TRUE(support::waitUntil(
        [&] { return counted[0].load() > before[0] && counted[1].load() > before[1]; }));
    // In milliseconds. Thirty steps of 20 minutes are 10 hours, from 10:05 to 20:05, so the last
    // period ends at 21:00.
    Clock::advanceForTesting(20 * 60 * 1000);
    statistics->saveAndRollOver();
  }
  stop = true;
  for (std::thread& thread : counters) thread.join();
  // Runs after both threads have been joined, so no increment can come after this last write.
  statistics->saveAndRollOver();  // the rest of the current period

  Counts total;
  for (const std::string& name : files()) {
    // Adds up the files with the test's own decoder. An increment lost or written to two periods
    // in a roll-over makes the sum differ from what the threads counted.
    for (const auto& [entry, count] : decode(support::readFile(file(name)))) total[entry] += count;
  }
  EXPECT_EQ(11u, files().size());  // the periods ending at 11:00 ... 21:00
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(static_cast<std::int32_t>(counted[0].load()), (total[{1, key(1, 1)}]));
  EXPECT_EQ(static_cast<std::int32_t>(counted[1].load()), (total[{1, key(1, 2)}]));
  // The shared total must equal the sum of both threads' counts.
  EXPECT_EQ(static_cast<std::int32_t>(counted[0].load() + counted[1].load()),
            (total[{1, key(1, 0)}]));
}

}  // namespace
