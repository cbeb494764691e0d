// The readers of what FTP servers answer about files. The first byte chooses the reader:
//   t  parseFtpTime        the rest is the time text
//   m  parseMdtmReply      the rest is the reply line
//   s  parseMlsdLine       the rest is one MLSD line
//   u  parseUnixListLine   "<now> <line>": the server's clock in seconds, a blank, the line
//   l  listingLines        "<now> <text>": a whole listing, each line then read as MLSD
//                          and as LIST, as the client reads it
// (any other byte picks one of them by its value). A time reads as the calendar says, and
// formatted back gives the text; an entry never has an empty name, ".", "..", a CR or a
// LF; an entry written back into a line of its kind reads the same; a date without a year
// lands in the latest year that puts it no later than a day after now; the lines of a
// listing, with their line ends, rebuild the text.

#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FtpListing.h"
#include "support/FuzzSupport.h"

namespace {

using fuzz::Input;

using Ludrac::FtpListingEntry;

constexpr std::int64_t kDay = 86400;
// 10000-01-01 00:00:00 UTC: `now` is a clock reading, 1970 to 9999.
constexpr std::int64_t kYear10000 = 253402300800;
// 2024-03-10 12:00:00 UTC, for a "<now>" that is missing.
constexpr std::int64_t kDefaultNow = 1710072000;

bool digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int number(std::string_view text) {
  int value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// "YYYYMMDDHHMMSS" of the seconds, by the C library's calendar.
std::string formatted(std::int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm fields {};
  gmtime_r(&t, &fields);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02d%02d%02d%02d%02d", fields.tm_year + 1900,
                fields.tm_mon + 1, fields.tm_mday, fields.tm_hour, fields.tm_min, fields.tm_sec);
  return text;
}

// The seconds of a calendar time by the C library, or nullopt when there is no such
// minute (30 February, hour 24) or it lies before 1970.
std::optional<std::int64_t> calendarSeconds(int year, int month, int day, int hour, int minute) {
  struct tm fields {};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  const time_t t = timegm(&fields);
  if (year < 1970 || fields.tm_year != year - 1900 || fields.tm_mon != month - 1 ||
      fields.tm_mday != day || fields.tm_hour != hour || fields.tm_min != minute) {
    return std::nullopt;
  }
  return static_cast<std::int64_t>(t);
}

void checkFtpTime(std::string_view text, const Input& in) {
  const std::optional<std::int64_t> seconds = Ludrac::parseFtpTime(text);
  // The expected reading: 14 digits, optionally "." and 1 to 3 digits; a real calendar
  // minute from 1970 on; seconds 00 to 60 (60: a leap second, the next minute's 00).
  std::optional<std::int64_t> expected;
  const std::string_view whole = text.substr(0, 14);
  const bool shaped =
      whole.size() == 14 && digits(whole) &&
      (text.size() == 14 || (text[14] == '.' && text.size() <= 18 && digits(text.substr(15))));
  if (shaped) {
    const std::optional<std::int64_t> minute = calendarSeconds(
        number(whole.substr(0, 4)), number(whole.substr(4, 2)), number(whole.substr(6, 2)),
        number(whole.substr(8, 2)), number(whole.substr(10, 2)));
    const int second = number(whole.substr(12, 2));
    if (minute && second <= 60) expected = *minute + second;
  }
  in.requireWith(seconds == expected, "an FTP time reads as the calendar says",
                 [&] { return seconds ? std::to_string(*seconds) : std::string("none"); });
  if (seconds) {
    // Formatted back, the same text (a leap second shows as the second before plus one).
    const bool leap = whole.substr(12, 2) == "60";
    in.requireWith(leap ? formatted(*seconds - 1) == std::string(whole.substr(0, 12)) + "59"
                        : formatted(*seconds) == whole,
                   "an FTP time formatted back gives its text",
                   [&] { return formatted(*seconds); });
  }
}

void checkMdtmReply(std::string_view line, const Input& in) {
  const std::optional<std::int64_t> seconds = Ludrac::parseMdtmReply(line);
  if (seconds) {
    in.require(line.substr(0, 4) == "213 " && Ludrac::ftpReplyCode(line) == 213,
               "only a final 213 reply gives a time", std::to_string(*seconds));
  }
  // The same reply as it arrives, with its line end, reads the same.
  const std::string received = std::string(line) + "\r\n";
  in.require(Ludrac::parseMdtmReply(received) == seconds, "the line end of a reply is ignored",
             received);
  // The time of any text in a 213 reply is the time of that text; other codes give none.
  if (line.empty() || std::string_view(" \r\n").find(line.back()) == std::string_view::npos) {
    in.require(Ludrac::parseMdtmReply("213 " + std::string(line)) == Ludrac::parseFtpTime(line),
               "a 213 reply gives the time of its text", line);
  }
  in.require(!Ludrac::parseMdtmReply("550 " + std::string(line)), "an error reply gives no time",
             line);
}

// Whether the facts (before the name of an MLSD line) hold a fact of that name and value,
// letters in any case; an empty value stands for any.
bool hasFact(std::string_view facts, std::string_view name, std::string_view value) {
  auto lower = [](std::string_view text) {
    std::string result(text);
    for (char& c : result) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
  };
  const std::string wanted = std::string(name) + "=" + std::string(value);
  std::size_t at = 0;
  while (at <= facts.size()) {
    std::size_t end = facts.find(';', at);
    if (end == std::string_view::npos) end = facts.size();
    const std::string fact = lower(facts.substr(at, end - at));
    if (value.empty() ? fact.rfind(wanted, 0) == 0 : fact == wanted) return true;
    at = end + 1;
  }
  return false;
}

void checkName(const FtpListingEntry& entry, const Input& in) {
  in.require(!entry.name.empty() && entry.name != "." && entry.name != "..",
             "an entry has a name, and not the directory's own or its parent's", entry.name);
  in.require(entry.name.find_first_of("\r\n") == std::string::npos,
             "an entry's name holds no CR or LF (no command could name it)", entry.name);
}

std::string describe(const FtpListingEntry& e) {
  return "\"" + e.name + "\" size " + std::to_string(e.size) + (e.isDirectory ? " dir" : " file") +
         " modified " + (e.modified ? std::to_string(*e.modified) : "none") +
         (e.timeInMinutes ? " (minutes)" : "");
}

bool same(const FtpListingEntry& a, const FtpListingEntry& b) {
  return a.name == b.name && a.size == b.size && a.isDirectory == b.isDirectory &&
         a.modified == b.modified && a.timeInMinutes == b.timeInMinutes;
}

void checkMlsdLine(std::string_view line, const Input& in) {
  const std::optional<FtpListingEntry> entry = Ludrac::parseMlsdLine(line);
  const std::size_t blank = line.find(' ');
  const std::string_view facts = line.substr(0, blank);
  if (!entry) {
    // A line with facts, a blank and a name reads unless it names the directory itself
    // or its parent, or a name no command could name.
    if (blank == std::string_view::npos || blank + 1 >= line.size()) return;
    const std::string_view name = line.substr(blank + 1);
    const bool excluded = name == "." || name == ".." ||
                          name.find_first_of("\r\n") != std::string_view::npos ||
                          hasFact(facts, "type", "cdir") || hasFact(facts, "type", "pdir");
    in.require(excluded, "an MLSD line with facts and a name reads", line);
    return;
  }
  auto detail = [&entry] { return describe(*entry); };
  checkName(*entry, in);
  in.requireWith(blank != std::string_view::npos && entry->name == line.substr(blank + 1),
                 "the name is all behind the first blank", detail);
  in.requireWith(!entry->timeInMinutes, "an MLSD time knows seconds", detail);
  in.requireWith(!entry->isDirectory || hasFact(facts, "type", "dir"),
                 "only type=dir makes a directory", detail);
  in.requireWith(entry->size == 0 || hasFact(facts, "size", "") || hasFact(facts, "sizd", ""),
                 "a size comes from a size fact", detail);
  in.requireWith(!entry->modified || hasFact(facts, "modify", ""),
                 "a time comes from the modify fact", detail);

  // Written back as a line of the kind servers send, the entry reads the same.
  std::string again = std::string("type=") + (entry->isDirectory ? "dir" : "file") +
                      ";size=" + std::to_string(entry->size) + ";";
  if (entry->modified) again += "modify=" + formatted(*entry->modified) + ";";
  again += " " + entry->name;
  const std::optional<FtpListingEntry> reread = Ludrac::parseMlsdLine(again);
  in.requireWith(reread && same(*reread, *entry), "an MLSD entry written back reads the same",
                 [&] { return again + " -> " + (reread ? describe(*reread) : "none"); });
}

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A LIST line as servers write it, with the date in the given form ("HH:MM" or year).
std::string listLine(const FtpListingEntry& entry, const struct tm& date, bool withTime) {
  char when[64];
  if (withTime) {
    std::snprintf(when, sizeof when, "%s %2d %02d:%02d", kMonths[date.tm_mon], date.tm_mday,
                  date.tm_hour, date.tm_min);
  } else {
    std::snprintf(when, sizeof when, "%s %2d  %04d", kMonths[date.tm_mon], date.tm_mday,
                  date.tm_year + 1900);
  }
  return std::string(entry.isDirectory ? "drwxr-xr-x" : "-rw-r--r--") + "    1 ftp      ftp " +
         std::to_string(entry.size) + " " + when + " " + entry.name;
}

void checkUnixListLine(std::string_view line, std::int64_t now, const Input& in) {
  const std::optional<FtpListingEntry> entry = Ludrac::parseUnixListLine(line, now);
  if (!entry) return;
  auto detail = [&entry, now] { return describe(*entry) + " now " + std::to_string(now); };
  checkName(*entry, in);
  const char type = line[line.find_first_not_of(" \t")];
  in.requireWith(entry->isDirectory == (type == 'd'), "only a d line is a directory", detail);
  in.requireWith(entry->timeInMinutes && entry->modified && *entry->modified % 60 == 0,
                 "a LIST date knows minutes at best", detail);
  // The name ends the line, but for the target of a link.
  const bool ends = line.size() >= entry->name.size() &&
                    line.substr(line.size() - entry->name.size()) == entry->name;
  in.requireWith(ends || (type == 'l' && line.find(entry->name + " -> ") != std::string_view::npos),
                 "the name ends the line (or comes before a link's target)", detail);

  const time_t t = static_cast<time_t>(*entry->modified);
  struct tm date {};
  gmtime_r(&t, &date);
  // Written back with the year, the entry reads the same, on the day.
  if (date.tm_year + 1900 > 9999) return;
  const std::optional<FtpListingEntry> byYear =
      Ludrac::parseUnixListLine(listLine(*entry, date, false), now);
  FtpListingEntry day = *entry;
  day.modified = *entry->modified - *entry->modified % kDay;
  in.requireWith(
      byYear && same(*byYear, day), "a LIST entry written back with its year reads the same", [&] {
        return listLine(*entry, date, false) + " -> " + (byYear ? describe(*byYear) : "none");
      });

  // Written back with the time of day instead of the year: the date lands in the latest
  // year that puts it no later than a day after now; a time of day read so stays.
  const std::string timed = listLine(*entry, date, true);
  const std::optional<FtpListingEntry> byTime = Ludrac::parseUnixListLine(timed, now);
  if (!byTime) {
    in.require((date.tm_mon == 1 && date.tm_mday == 29) || now < 400 * kDay,
               "a date without a year reads unless it is 29 February or before 1970", timed);
    return;
  }
  const std::int64_t when = *byTime->modified;
  const time_t w = static_cast<time_t>(when);
  struct tm read {};
  gmtime_r(&w, &read);
  auto timedDetail = [&] { return timed + " -> " + formatted(when) + " now " + formatted(now); };
  in.requireWith(read.tm_mon == date.tm_mon && read.tm_mday == date.tm_mday &&
                     read.tm_hour == date.tm_hour && read.tm_min == date.tm_min,
                 "a date without a year keeps its day and time", timedDetail);
  const std::optional<std::int64_t> yearLater = calendarSeconds(
      read.tm_year + 1900 + 1, read.tm_mon + 1, read.tm_mday, read.tm_hour, read.tm_min);
  in.requireWith(when <= now + kDay && (!yearLater || *yearLater > now + kDay),
                 "a date without a year falls in the latest year no later than a day after now",
                 timedDetail);
  if (*entry->modified % kDay != 0) {
    in.requireWith(when == *entry->modified, "a LIST entry with a time of day reads the same",
                   timedDetail);
  }
}

void checkListing(std::string_view text, std::int64_t now, const Input& in) {
  const std::vector<std::string_view> lines = Ludrac::listingLines(text);
  // The empty lines between the lines: LF or CR LF each, and a lone CR at the very end.
  auto onlyLineEnds = [](std::string_view gap, bool atEnd) {
    while (!gap.empty()) {
      if (gap[0] == '\n') {
        gap.remove_prefix(1);
      } else if (gap.substr(0, 2) == "\r\n") {
        gap.remove_prefix(2);
      } else {
        return atEnd && gap == "\r";
      }
    }
    return true;
  };
  std::size_t at = 0;
  for (std::string_view line : lines) {
    in.require(!line.empty() && line.find('\n') == std::string_view::npos,
               "a listing line is not empty and holds no LF", line);
    const std::size_t begin = static_cast<std::size_t>(line.data() - text.data());
    in.require(line.data() >= text.data() + at && begin + line.size() <= text.size(),
               "the lines come in the order of the text", line);
    in.require(onlyLineEnds(text.substr(at, begin - at), false),
               "only line ends stand between the lines", text.substr(at, begin - at));
    at = begin + line.size();
    // Its own line end: LF, CR LF, or the end of the text (a CR just before it).
    if (text.substr(at, 2) == "\r\n") {
      at += 2;
    } else if (at < text.size() && text[at] == '\n') {
      at += 1;
    } else {
      in.require(at == text.size() || (at + 1 == text.size() && text[at] == '\r'),
                 "a line ends with LF, CR LF or the end of the text", line);
      at = text.size();
    }
    checkMlsdLine(line, in);
    checkUnixListLine(line, now, in);
  }
  in.require(onlyLineEnds(text.substr(at), true), "only line ends follow the last line",
             text.substr(at));
}

// "<now> <rest>": the clock reading and the text behind its blank (the default clock
// when the input does not begin with digits).
std::int64_t clockOf(std::string_view& text) {
  std::size_t length = 0;
  while (length < text.size() && length < 15 && text[length] >= '0' && text[length] <= '9') {
    ++length;
  }
  if (length == 0) return kDefaultNow;
  std::int64_t now = 0;
  for (std::size_t i = 0; i < length; ++i) now = now * 10 + (text[i] - '0');
  text.remove_prefix(length);
  if (!text.empty() && text[0] == ' ') text.remove_prefix(1);
  return now % kYear10000;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const Input in{data, size};
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  constexpr std::string_view kReaders = "tmsul";
  std::size_t reader = kReaders.find(static_cast<char>(data[0]));
  if (reader == std::string_view::npos) reader = data[0] % kReaders.size();
  switch (kReaders[reader]) {
    case 't':
      checkFtpTime(text, in);
      break;
    case 'm':
      checkMdtmReply(text, in);
      break;
    case 's':
      checkMlsdLine(text, in);
      break;
    case 'u': {
      const std::int64_t now = clockOf(text);
      checkUnixListLine(text, now, in);
      break;
    }
    default: {
      const std::int64_t now = clockOf(text);
      checkListing(text, now, in);
      break;
    }
  }
  return 0;
}
