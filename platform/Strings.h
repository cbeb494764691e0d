#ifndef PLATFORM_STRINGS_H
#define PLATFORM_STRINGS_H

// Text helpers of the operating-system layer. All of them are pure functions on
// byte strings (single-byte text, ASCII case rules) and safe from any thread.

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Tessam {

// Whether the text begins with the word (command words are matched this way).
inline bool startsWith(std::string_view text, std::string_view word) {
  return text.substr(0, word.size()) == word;
}

// Blank, tab, carriage return and line feed: what "stripped" means throughout the system.
inline constexpr std::string_view kBlanks = " \t\r\n";

// ASCII upper-casing; other bytes are kept as they are.
std::string toUpper(std::string_view text);

// Removes leading and/or trailing characters that belong to the set.
std::string strip(std::string_view text, std::string_view set = kBlanks);
std::string stripLeading(std::string_view text, std::string_view set = kBlanks);
std::string stripTrailing(std::string_view text, std::string_view set = kBlanks);

// Blank-separated words (runs of blanks and tabs separate; no quoting).
std::vector<std::string> words(std::string_view text);
std::size_t wordCount(std::string_view text);
// The n-th word, counted from 1; empty when there are fewer words.
std::string word(std::string_view text, std::size_t n);
// The words from the n-th (from 1) on, with the text between them as it stands.
std::string subWords(std::string_view text, std::size_t n);

// Splits the text into words at runs of the separator. A word that begins with one
// of the quote characters runs to the same quote character (separators inside it
// are kept) and is returned without the quotes. An unclosed quote runs to the end.
std::vector<std::string> parseWords(std::string_view text, char separator = ' ',
                                    std::string_view quotes = "\"'");

// Replaces every occurrence of `from` (not empty) by `to`.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to);

// The text with the password of every URL in it replaced by "*****": in
// "scheme://user:password@host..." (also "ftp:\\user:password@host") the password runs
// from the first colon after the scheme to the first "@" after it, before any blank.
// Texts for listings and logs; a URL without a password stays as it is.
inline constexpr std::string_view kHiddenPassword = "*****";
std::string hideUrlPasswords(std::string_view text);

// Number tests. None accepts the empty text or surrounding blanks.
bool isAllDigits(std::string_view text);       // 0-9 only
bool isSignedNumber(std::string_view text);    // optional + or -, then at least one digit
bool isFloatingPoint(std::string_view text);   // [+-]digits[.digits][e[+-]digits], a digit required

// Conversions in the manner of the C library: leading blanks, an optional sign,
// the digits of the base up to the first other character; 0 when there are none.
// Values out of range are clamped.
long toInt(std::string_view text, int base = 10);
unsigned long toUnsigned(std::string_view text, int base = 10);
double toDouble(std::string_view text);  // as atof

// printf-style formatting into a string of any length.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string formatV(const char* fmt, std::va_list args);
// printf-style into a fixed buffer of kLogTextBuffer bytes, as log messages are
// formatted: longer output is cut at kLogTextBuffer - 1 characters; a format the C
// library refuses gives the empty text. Never allocates more than the result.
inline constexpr std::size_t kLogTextBuffer = 4096;
std::string formatCutV(const char* fmt, std::va_list args);

// Wildcard match of the whole text: '*' any run of characters (also none), '?' exactly
// one character. Case-sensitive.
bool wildcardMatch(std::string_view pattern, std::string_view text);

}  // namespace Tessam

#endif  // PLATFORM_STRINGS_H
