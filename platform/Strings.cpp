#include "platform/Strings.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace Tessam {

namespace {

bool isWordBlank(char c) { return c == ' ' || c == '\t'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Start and end offsets of every blank-separated word.
std::vector<std::pair<std::size_t, std::size_t>> wordSpans(std::string_view text) {
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && isWordBlank(text[i])) ++i;
    if (i == text.size()) break;
    const std::size_t start = i;
    while (i < text.size() && !isWordBlank(text[i])) ++i;
    spans.emplace_back(start, i);
  }
  return spans;
}

void checkBase(int base) {
  if (base != 0 && (base < 2 || base > 36)) {
    throw std::invalid_argument("invalid number base " + std::to_string(base));
  }
}

}  // namespace

std::string toUpper(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

std::string strip(std::string_view text, std::string_view set) {
  return stripTrailing(stripLeading(text, set), set);
}

std::string stripLeading(std::string_view text, std::string_view set) {
  const std::size_t start = text.find_first_not_of(set);
  if (start == std::string_view::npos) return std::string();
  return std::string(text.substr(start));
}

std::string stripTrailing(std::string_view text, std::string_view set) {
  const std::size_t end = text.find_last_not_of(set);
  if (end == std::string_view::npos) return std::string();
  return std::string(text.substr(0, end + 1));
}

std::vector<std::string> words(std::string_view text) {
  std::vector<std::string> result;
  for (const auto& [start, end] : wordSpans(text)) {
    result.emplace_back(text.substr(start, end - start));
  }
  return result;
}

std::size_t wordCount(std::string_view text) { return wordSpans(text).size(); }

std::string word(std::string_view text, std::size_t n) {
  const auto spans = wordSpans(text);
  if (n == 0 || n > spans.size()) return std::string();
  const auto& [start, end] = spans[n - 1];
  return std::string(text.substr(start, end - start));
}

std::string subWords(std::string_view text, std::size_t n) {
  const auto spans = wordSpans(text);
  if (n == 0) n = 1;
  if (n > spans.size()) return std::string();
  const std::size_t start = spans[n - 1].first;
  return std::string(text.substr(start, spans.back().second - start));
}

std::vector<std::string> parseWords(std::string_view text, char separator,
                                    std::string_view quotes) {
  std::vector<std::string> result;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == separator) ++i;
    if (i == text.size()) break;
    std::string current;
    if (quotes.find(text[i]) != std::string_view::npos) {
      // A quoted word: everything up to the same quote character, separators included.
      const char quote = text[i++];
      const std::size_t close = text.find(quote, i);
      const std::size_t end = close == std::string_view::npos ? text.size() : close;
      current.assign(text.substr(i, end - i));
      i = close == std::string_view::npos ? text.size() : close + 1;
    }
    // Whatever follows up to the next separator belongs to the same word, taken as it is.
    while (i < text.size() && text[i] != separator) current.push_back(text[i++]);
    result.push_back(std::move(current));
  }
  return result;
}

std::string hideUrlPasswords(std::string_view text) {
  std::string result;
  std::size_t copied = 0;
  std::size_t position = 0;
  while (position < text.size()) {
    const std::size_t slashes = text.find("://", position);
    const std::size_t backslashes = text.find(":\\\\", position);
    const std::size_t scheme = std::min(slashes, backslashes);
    if (scheme == std::string_view::npos) break;
    const std::size_t start = scheme + 3;
    const std::size_t end = std::min(text.find_first_of(" \t\r\n", start), text.size());
    const std::size_t at = text.substr(0, end).find('@', start);
    const std::size_t colon = text.substr(0, end).find(':', start);
    if (at != std::string_view::npos && colon < at && colon + 1 < at) {
      result.append(text.substr(copied, colon + 1 - copied));
      result.append(kHiddenPassword);
      copied = at;
    }
    position = std::max(start, at == std::string_view::npos ? start : at);
  }
  result.append(text.substr(copied));
  return result;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  if (from.empty()) throw std::invalid_argument("cannot replace an empty text");
  std::string result;
  result.reserve(text.size());
  std::size_t position = 0;
  for (;;) {
    const std::size_t found = text.find(from, position);
    if (found == std::string_view::npos) break;
    result.append(text.substr(position, found - position));
    result.append(to);
    position = found + from.size();
  }
  result.append(text.substr(position));
  return result;
}

bool isAllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (!isDigit(c)) return false;
  }
  return true;
}

bool isSignedNumber(std::string_view text) {
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  return isAllDigits(text);
}

bool isFloatingPoint(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t mantissaDigits = 0;
  while (i < text.size() && isDigit(text[i])) ++i, ++mantissaDigits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && isDigit(text[i])) ++i, ++mantissaDigits;
  }
  if (mantissaDigits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponentDigits = 0;
    while (i < text.size() && isDigit(text[i])) ++i, ++exponentDigits;
    if (exponentDigits == 0) return false;
  }
  return i == text.size();
}

long toInt(std::string_view text, int base) {
  checkBase(base);
  const std::string copy(text);  // strtol needs the terminating NUL
  // strtol clamps to LONG_MIN / LONG_MAX itself and answers 0 when there are no digits.
  return std::strtol(copy.c_str(), nullptr, base);
}

unsigned long toUnsigned(std::string_view text, int base) {
  checkBase(base);
  const std::string copy(text);
  // strtoul would turn "-1" into ULONG_MAX; a negative value is out of range and clamps to 0.
  const long long asSigned = std::strtoll(copy.c_str(), nullptr, base);
  if (asSigned < 0) return 0;
  return std::strtoul(copy.c_str(), nullptr, base);
}

double toDouble(std::string_view text) {
  const std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

std::string format(const char* fmt, ...) {
  std::va_list args;
  va_start(args, fmt);
  std::string result = formatV(fmt, args);
  va_end(args);
  return result;
}

std::string formatV(const char* fmt, std::va_list args) {
  char small[256];
  std::va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  if (length < 0) throw std::invalid_argument(std::string("cannot format \"") + fmt + "\"");
  if (static_cast<std::size_t>(length) < sizeof small) return std::string(small, length);
  std::string result(static_cast<std::size_t>(length) + 1, '\0');
  std::vsnprintf(result.data(), result.size(), fmt, args);
  result.resize(static_cast<std::size_t>(length));
  return result;
}

std::string formatCutV(const char* fmt, std::va_list args) {
  char buffer[kLogTextBuffer];
  const int written = std::vsnprintf(buffer, sizeof buffer, fmt, args);
  if (written < 0) return std::string();
  return std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(written),
                                                   sizeof buffer - 1));
}

bool wildcardMatch(std::string_view pattern, std::string_view text) {
  // Greedy match that remembers only the last '*': on a mismatch the last star takes one
  // more character and matching resumes after it. Earlier stars never need to be
  // revisited, so the work is at most pattern length times text length, never exponential.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t starP = std::string_view::npos;
  std::size_t starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace Tessam
