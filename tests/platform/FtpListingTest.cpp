/*
 * Checks how FTP server answers are read: plain times, MDTM replies, MLSD lines, Unix-style LIST
 * lines and the splitting of a whole listing into lines. The parsers give back an optional, so a
 * refused text shows as an empty result and not as a zero value. The table tests walk literal
 * inputs with the expected result beside each and put the input into the trace, so a failure names
 * its row. Expected times are fixed seconds since 1970, and the LIST parser is handed its current
 * time, so the expectations depend on no clock of the machine.
 */
#include "platform/FtpListing.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using Ludrac::FtpListingEntry;
using Ludrac::listingLines;
using Ludrac::parseFtpTime;
using Ludrac::parseMdtmReply;
using Ludrac::parseMlsdLine;
using Ludrac::parseUnixListLine;

constexpr std::int64_t k20200506070809 = 1588748889;  // 2020-05-06 07:08:09 UTC
constexpr std::int64_t k20240229235959 = 1709251199;  // 2024-02-29 23:59:59 UTC

TEST(FtpListingTest, ReadsFtpTimesAndMdtmReplies) {
  struct Case {
    const char* text;
    std::optional<std::int64_t> seconds;
  };
  // Exactly fourteen digits are wanted: thirteen, fifteen or a letter O among them fail. After a
  // point, one or three digits pass, while none or four fail. The fields must also fit the
  // calendar, so 29 February passes in 2024 but not in 2023.
  const Case times[] = {
      {"20200506070809", k20200506070809},
      {"20200506070809.5", k20200506070809},  // fractions are dropped
      {"20200506070809.999", k20200506070809},
      {"20240229235959", k20240229235959},
      {"19700101000000", 0},
      {"20230229000000", std::nullopt},  // no leap year
      {"20201301000000", std::nullopt},
      {"20200506240000", std::nullopt},
      {"2020050607080", std::nullopt},
      {"202005060708090", std::nullopt},
      {"20200506070809.", std::nullopt},
      {"20200506070809.1234", std::nullopt},
      {"2020050607O809", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : times) {
    SCOPED_TRACE(c.text);
    // An optional holding 0 differs from an empty one, so the 1970 row shows that the epoch itself
    // counts as a time and not as a failure.
    EXPECT_EQ(c.seconds, parseFtpTime(c.text));
  }
  // Code 213 and a blank must come first: a 550 fails even with a good time behind it, and so does
  // "213-", which opens a multi-line reply in FTP. A line end after the time is accepted.
  const Case replies[] = {
      {"213 20200506070809", k20200506070809},
      {"213 20200506070809.123\r\n", k20200506070809},
      {"550 20200506070809", std::nullopt},
      {"550 No such file or directory.", std::nullopt},
      {"213-20200506070809", std::nullopt},
      {"213 yesterday", std::nullopt},
  };
  for (const Case& c : replies) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.seconds, parseMdtmReply(c.text));
  }
}

TEST(FtpListingTest, ReadsMachineListingFacts) {
  struct Case {
    const char* line;
    bool read;
    const char* name;
    bool directory;
    std::uint64_t size;
    std::optional<std::int64_t> modified;
  };
  // The first blank ends the facts and the rest is the name, whatever it holds: "x;y=z w" stays
  // whole, and of two blanks the second belongs to the name. Upper and lower case are alike in
  // "Type=DIR". A missing size reads as 0, a missing time stays empty. The directory itself and
  // its parent are refused by type, and ".." also by name.
  const Case cases[] = {
      {"type=file;size=123;modify=20200506070809; a.dat", true, "a.dat", false, 123,
       k20200506070809},
      {"Type=DIR;Modify=20240229235959.250;perm=el; sub dir", true, "sub dir", true, 0,
       k20240229235959},
      {"modify=20200506070809;type=file;size=0;unique=801g1; x;y=z w", true, "x;y=z w", false, 0,
       k20200506070809},
      {"type=file;size=5;  lead", true, " lead", false, 5, std::nullopt},  // no time
      {"type=OS.unix=slink:/x;size=9; link", true, "link", false, 9, std::nullopt},
      {"type=cdir;modify=20200506070809; .", false, "", false, 0, std::nullopt},
      {"type=pdir;modify=20200506070809; ..", false, "", false, 0, std::nullopt},
      {"type=dir;modify=20200506070809; ..", false, "", false, 0, std::nullopt},
      {"type=file;size=1;", false, "", false, 0, std::nullopt},
      {"type=file;size=1; ", false, "", false, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<FtpListingEntry> entry = parseMlsdLine(c.line);
    ASSERT_EQ(c.read, entry.has_value());
    // Refused rows stop here, so their name, size and time are mere fillers. A failed ASSERT above
    // leaves the whole test, and later rows do not run.
    if (!entry) continue;
    EXPECT_EQ(c.name, entry->name);
    EXPECT_EQ(c.directory, entry->isDirectory);
    EXPECT_EQ(c.size, entry->size);
    EXPECT_EQ(c.modified, entry->modified);
    EXPECT_FALSE(entry->timeInMinutes);
  }
}

TEST(FtpListingTest, ReadsUnixListLines) {
  // 2024-03-10 12:00:00 on the server's clock: dates without a year up to one day ahead
  // fall in 2024, later ones in 2023.
  const std::int64_t now = 1710072000;
  struct Case {
    const char* line;
    bool read;
    const char* name;
    bool directory;
    std::uint64_t size;
    std::int64_t modified;
  };
  // With a clock time the year comes from now; with a year the time is midnight. Mar 11 11:00 is
  // 23 hours after now and stays in 2024, Mar 12 11:00 would be 47 hours after and falls into
  // 2023. A link's name ends before its arrow, 3000000000 does not fit a signed 32-bit number, and
  // a device line has two numbers where the size should be.
  const Case cases[] = {
      {"-rw-r--r--    1 ftp      ftp          1234 Mar 10 11:59 a.dat", true, "a.dat", false, 1234,
       1710071940},
      {"-rw-r--r--    1 ftp      ftp             7 Mar 11 11:00 tomorrow", true, "tomorrow", false, 7,
       1710154800},
      {"-rw-r--r--    1 ftp      ftp             7 Mar 12 11:00 later", true, "later", false, 7,
       1678618800},  // 2023-03-12 11:00
      {"drwxr-xr-x    2 1000     1000         4096 Jan  5  2019 old dir", true, "old dir", true, 4096,
       1546646400},
      {"-rw-r--r-- 1 owner 99 Feb 29 2024   three blanks", true, "  three blanks", false, 99,
       1709164800},  // no group; the name keeps its leading blanks
      {"lrwxrwxrwx    1 ftp      ftp            10 Dec 31  2023 link -> target", true, "link",
       false, 10, 1703980800},
      {"-rw-r--r--    1 ftp      ftp    3000000000 Dec 31  2023 big", true, "big", false,
       3000000000u, 1703980800},
      {"total 12", false, "", false, 0, 0},
      {"drwxr-xr-x    2 ftp      ftp          4096 Mar 10 10:00 .", false, "", false, 0, 0},
      {"drwxr-xr-x    2 ftp      ftp          4096 Mar 10 10:00 ..", false, "", false, 0, 0},
      {"crw-rw----    1 root     tty        5,   1 Mar 10 10:00 tty1", false, "", false, 0, 0},
      {"-rw-r--r--    1 ftp      ftp          1234 Foo 10 11:59 a", false, "", false, 0, 0},
      {"-rw-r--r--    1 ftp      ftp          1234 Mar 32 11:59 a", false, "", false, 0, 0},
      {"-rw-r--r--    1 ftp      ftp          1234 Mar 10 25:00 a", false, "", false, 0, 0},
      {"-rw-r--r--    1 ftp      ftp          1234 Mar 10 11:59", false, "", false, 0, 0},
      {"03-10-24  11:59AM                 1234 dos.dat", false, "", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<FtpListingEntry> entry = parseUnixListLine(c.line, now);
    ASSERT_EQ(c.read, entry.has_value());
    if (!entry) continue;
    EXPECT_EQ(c.name, entry->name);
    EXPECT_EQ(c.directory, entry->isDirectory);
    EXPECT_EQ(c.size, entry->size);
    EXPECT_EQ(c.modified, entry->modified);
    // Holds for the rows with a year too, although their lines give no time of day at all.
    EXPECT_TRUE(entry->timeInMinutes);
  }
}

TEST(FtpListingTest, PutsDatesWithoutYearUpToADayAheadIntoTheNextYear) {
  // 2023-12-31 12:00:00 on the server's clock: a server clock that runs a little ahead
  // already lists files of the new year, which must not pass for a year old.
  const std::int64_t now = 1704024000;
  struct Case {
    const char* when;
    std::int64_t modified;
  };
  // The limit is 86400 seconds after now. Jan 1 11:59 is 86340 seconds ahead and stays in 2024;
  // 12:01 would be 86460 ahead, so it moves back 365 days: 1704110460 - 31536000 = 1672574460.
  const Case cases[] = {
      {"Jan  1 05:00", 1704085200},  // 2024-01-01 05:00
      {"Jan  1 11:59", 1704110340},  // a day ahead less a minute
      {"Jan  1 12:01", 1672574460},  // more than a day ahead: 2023-01-01 12:01
      {"Jan  2 05:00", 1672635600},  // 2023-01-02 05:00
      {"Dec 31 11:00", 1704020400},  // 2023-12-31 11:00
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when);
    const std::optional<FtpListingEntry> entry = parseUnixListLine(
        std::string("-rw-r--r--    1 ftp      ftp             7 ") + c.when + " a.dat", now);
    ASSERT_TRUE(entry.has_value());
    EXPECT_EQ(c.modified, entry->modified);
  }
}

TEST(FtpListingTest, LeavesOutNamesWithLineBreaks) {
  // No command could name such a file: the entry would end every run that meets it.
  const char* const mlsd[] = {"type=file;size=5; odd\rname", "type=file;size=5; odd\nname",
                              "type=file;size=5; odd\r"};
  // A CR at the very end is refused like one inside the name, so line ends must be stripped before
  // a line is parsed.
  for (const char* line : mlsd) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(parseMlsdLine(line).has_value());
  }
  // In the last row the CR stands just before the arrow, so it would end the link's own name.
  const char* const list[] = {
      "-rw-r--r--    1 ftp      ftp             5 Mar 10 11:00 odd\rname",
      "-rw-r--r--    1 ftp      ftp             5 Mar 10 11:00 odd\nname",
      "lrwxrwxrwx    1 ftp      ftp             5 Mar 10 11:00 odd\r -> target",
  };
  for (const char* line : list) {
    SCOPED_TRACE(line);
    EXPECT_FALSE(parseUnixListLine(line, 1710072000).has_value());
  }
}

TEST(FtpListingTest, SplitsListingsIntoLines) {
  // Lines end at LF, and a CR right before it goes too; a CR elsewhere stays for the parsers to
  // refuse. Empty lines are dropped, and the last line needs no end. The result holds views, so
  // the text must outlive it.
  EXPECT_EQ((std::vector<std::string_view>{"a", "b c", "d"}), listingLines("a\r\nb c\n\r\nd"));
  EXPECT_EQ((std::vector<std::string_view>{"a\rb"}), listingLines("a\rb\r\n"));
  EXPECT_TRUE(listingLines("").empty());
}

}  // namespace
