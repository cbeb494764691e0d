#include "platform/FtpListing.h"

#include <array>
#include <cctype>

#include "platform/Strings.h"
#include "platform/TimeStamp.h"

namespace Ludrac {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

bool allDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

int number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// Seconds since the epoch of a calendar time whose fields are already checked.
std::int64_t secondsOf(int year, int month, int day, int hour, int minute, int second) {
  const std::int64_t days = static_cast<std::int64_t>(Tessam::TimeStamp::dayNumber(year, month, day)) -
                            static_cast<std::int64_t>(Tessam::TimeStamp::kUnixEpochDay);
  return days * kSecondsPerDay + hour * 3600 + minute * 60 + second;
}

int daysInMonth(int year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

bool validDate(int year, int month, int day) {
  return year >= 1970 && month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

// 1 to 12 for "Jan" to "Dec" (any case), 0 otherwise.
int monthNumber(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  if (text.size() != 3) return 0;
  const std::string name = lower(text);
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (name == kMonths[i]) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Whether a listed name can be given back to the server: the client refuses names with a
// line break in its commands, so listing such an entry would end every purge or move
// that meets it.
bool nameable(std::string_view name) {
  return name.find_first_of("\r\n") == std::string_view::npos;
}

struct Word {
  std::string_view text;
  std::size_t end;  // position just behind the word in the line
};

// The first `count` blank-separated words of the line (fewer when the line is shorter).
std::vector<Word> leadingWords(std::string_view line, std::size_t count) {
  std::vector<Word> result;
  std::size_t at = 0;
  while (result.size() < count) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    if (at >= line.size()) break;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    result.push_back({line.substr(start, at - start), at});
  }
  return result;
}

}  // namespace

std::string_view ftpReplyLine(std::string_view received) {
  while (!received.empty() && (received.back() == '\n' || received.back() == '\r')) {
    received.remove_suffix(1);
  }
  return received;
}

int ftpReplyCode(std::string_view line) {
  if (line.size() < 3 || !std::isdigit(static_cast<unsigned char>(line[0])) ||
      !std::isdigit(static_cast<unsigned char>(line[1])) ||
      !std::isdigit(static_cast<unsigned char>(line[2]))) {
    return 0;
  }
  if (line.size() > 3 && line[3] != ' ') return 0;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

bool ftpFeaturesOfferMlst(const std::vector<std::string>& replies) {
  // The greeting and the login replies come first; only the lines inside the "211-"
  // reply are features.
  bool inFeatures = false;
  for (const std::string& line : replies) {
    if (line.rfind("211-", 0) == 0) {
      inFeatures = true;
    } else if (inFeatures && ftpReplyCode(line) != 0) {
      inFeatures = false;
    } else if (inFeatures && Tessam::toUpper(Tessam::strip(line)).rfind("MLST", 0) == 0) {
      return true;
    }
  }
  return false;
}

std::optional<std::int64_t> parseFtpTime(std::string_view text) {
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  if (whole.size() != 14 || !allDigits(whole)) return std::nullopt;
  if (dot != std::string_view::npos) {
    const std::string_view fraction = text.substr(dot + 1);
    if (fraction.empty() || fraction.size() > 3 || !allDigits(fraction)) return std::nullopt;
  }
  const int year = number(whole.substr(0, 4));
  const int month = number(whole.substr(4, 2));
  const int day = number(whole.substr(6, 2));
  const int hour = number(whole.substr(8, 2));
  const int minute = number(whole.substr(10, 2));
  const int second = number(whole.substr(12, 2));
  if (!validDate(year, month, day) || hour > 23 || minute > 59 || second > 60) return std::nullopt;
  return secondsOf(year, month, day, hour, minute, second);
}

std::optional<std::int64_t> parseMdtmReply(std::string_view line) {
  if (line.substr(0, 4) != "213 ") return std::nullopt;
  std::string_view value = line.substr(4);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\r' || value.back() == '\n')) {
    value.remove_suffix(1);
  }
  return parseFtpTime(value);
}

std::optional<FtpListingEntry> parseMlsdLine(std::string_view line) {
  // The facts hold no blank; exactly one blank separates them from the name, which may
  // hold anything but CR and LF (blanks, ';', '=').
  const std::size_t blank = line.find(' ');
  if (blank == std::string_view::npos || blank + 1 >= line.size()) return std::nullopt;
  FtpListingEntry entry;
  entry.name = std::string(line.substr(blank + 1));
  if (entry.name == "." || entry.name == ".." || !nameable(entry.name)) return std::nullopt;
  std::string_view facts = line.substr(0, blank);
  while (!facts.empty()) {
    const std::size_t end = facts.find(';');
    const std::string_view fact = facts.substr(0, end);
    facts = end == std::string_view::npos ? std::string_view() : facts.substr(end + 1);
    const std::size_t equals = fact.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string name = lower(fact.substr(0, equals));
    const std::string_view value = fact.substr(equals + 1);
    if (name == "type") {
      const std::string type = lower(value);
      if (type == "cdir" || type == "pdir") return std::nullopt;
      entry.isDirectory = type == "dir";
    } else if (name == "size" || (name == "sizd" && entry.size == 0)) {
      if (allDigits(value) && value.size() <= 19) entry.size = std::stoull(std::string(value));
    } else if (name == "modify") {
      entry.modified = parseFtpTime(value);
    }
  }
  return entry;
}

std::optional<FtpListingEntry> parseUnixListLine(std::string_view line, std::int64_t now) {
  // perms links owner [group] size month day time-or-year name
  const std::vector<Word> words = leadingWords(line, 9);
  if (words.size() < 8 || words[0].text.size() < 10) return std::nullopt;
  const char type = words[0].text[0];
  if (std::string_view("-dlbcps").find(type) == std::string_view::npos) return std::nullopt;
  // The month is the fifth or sixth word (without or with the group).
  std::size_t month = 0;
  for (std::size_t i = 4; i + 2 < words.size() && i <= 5; ++i) {
    if (monthNumber(words[i].text) != 0 && allDigits(words[i - 1].text) &&
        allDigits(words[i + 1].text)) {
      month = i;
      break;
    }
  }
  if (month == 0) return std::nullopt;
  const Word& sizeWord = words[month - 1];
  const Word& dayWord = words[month + 1];
  const Word& timeWord = words[month + 2];
  if (sizeWord.text.size() > 19 || dayWord.text.size() > 2) return std::nullopt;

  // The name begins after one blank behind the time or year (names may begin with blanks).
  std::size_t nameStart = timeWord.end + 1;
  if (nameStart >= line.size()) return std::nullopt;
  std::string_view name = line.substr(nameStart);
  if (type == 'l') {
    const std::size_t arrow = name.find(" -> ");
    if (arrow != std::string_view::npos) name = name.substr(0, arrow);
  }
  if (name.empty() || name == "." || name == ".." || !nameable(name)) return std::nullopt;

  const int monthValue = monthNumber(words[month].text);
  const int day = number(dayWord.text);
  int year = 0;
  int hour = 0;
  int minute = 0;
  const std::string_view when = timeWord.text;
  bool withTime = false;
  if (when.size() == 5 && when[2] == ':' && allDigits(when.substr(0, 2)) &&
      allDigits(when.substr(3, 2))) {
    hour = number(when.substr(0, 2));
    minute = number(when.substr(3, 2));
    withTime = true;
  } else if (when.size() == 4 && allDigits(when)) {
    year = number(when);
  } else {
    return std::nullopt;
  }
  if (hour > 23 || minute > 59) return std::nullopt;
  if (withTime) {
    // The latest year that puts the date no later than a day after `now`: the year of
    // `now`, or the one before when that would put the date in the future. The year after
    // counts too: on the last day of a year a server clock that runs ahead (or a server
    // in a zone ahead) already lists files of the first hours of the next one, which must
    // not pass for a year old.
    int nowYear = 0;
    int nowMonth = 0;
    int nowDay = 0;
    const std::int64_t nowDays = now >= 0 ? now / kSecondsPerDay : (now - kSecondsPerDay + 1) / kSecondsPerDay;
    Tessam::TimeStamp::calendarDate(
        static_cast<std::uint32_t>(nowDays + Tessam::TimeStamp::kUnixEpochDay), nowYear, nowMonth,
        nowDay);
    year = 0;  // none fits: not a valid date
    for (int candidate = nowYear + 1; candidate >= nowYear - 1; --candidate) {
      if (validDate(candidate, monthValue, day) &&
          secondsOf(candidate, monthValue, day, hour, minute, 0) <= now + kSecondsPerDay) {
        year = candidate;
        break;
      }
    }
  }
  if (!validDate(year, monthValue, day)) return std::nullopt;

  FtpListingEntry entry;
  entry.name = std::string(name);
  entry.size = std::stoull(std::string(sizeWord.text));
  entry.isDirectory = type == 'd';
  entry.modified = secondsOf(year, monthValue, day, hour, minute, 0);
  entry.timeInMinutes = true;
  return entry;
}

std::vector<std::string_view> listingLines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

}  // namespace Ludrac
