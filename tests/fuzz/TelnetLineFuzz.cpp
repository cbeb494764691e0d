// The telnet line protocol apart from the socket: the bytes a client sends, cut into
// reads as the input chooses, give the lines that splitting the whole stream at once
// gives; a line beyond the bound is refused as designed; the command taken out of each
// line (session prefix off, blanks stripped) holds no line break at its ends; and the
// log's view of a line (TelnetConnection::maskedLine) and of its reply (maskedReply)
// never shows the password of a LOGIN that the line makes the security system check.
//
// Input: byte 0 chooses the bound of a line: below 0xF0 a small one, 1 + byte % 64 (so
// that refusals are common), otherwise TelnetConnection::kMaxLineLength. Byte 1 gives
// the number of read sizes that follow (byte % 8, none: one read for everything), each
// 1 + byte % 64, used in turn. The rest is the byte stream.
//
// Which lines make the security system check a password follows the routing of the
// command language from the product's root: "SECURITY SYSTEM" is the application's
// subcomponent, empty path steps stay where they are, the security system answers a
// command that begins with LOGIN or login, and LOGIN takes exactly four blank-separated
// words, the third being the password.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "components/DCComponent.h"
#include "platform/Strings.h"
#include "remote/TelnetConnection.h"
#include "remote/TelnetLineAssembler.h"
#include "support/FuzzSupport.h"

namespace {

using Application::DCComponent;
using Application::TelnetConnection;
using Application::TelnetLineAssembler;

constexpr std::string_view kMask = "*****";

struct Lines {
  std::vector<std::string> lines;
  bool refused = false;
  std::size_t pending = 0;  // bytes of the unfinished last line
};

// The whole stream at once: a line is every byte up to a line feed, the NULs of every
// run that follows a carriage return left out; a line longer than the bound refuses it
// and everything after.
Lines splitAtOnce(std::string_view stream, std::size_t bound) {
  Lines result;
  std::size_t start = 0;
  while (start <= stream.size()) {
    const std::size_t feed = stream.find('\n', start);
    const std::string_view raw =
        stream.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
    std::string line;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      line += raw[i];
      if (raw[i] == '\r') {
        while (i + 1 < raw.size() && raw[i + 1] == '\0') ++i;
      }
    }
    if (line.size() > bound) {
      result.refused = true;
      return result;
    }
    if (feed == std::string_view::npos) {
      result.pending = line.size();
      return result;
    }
    result.lines.push_back(line);
    start = feed + 1;
  }
  return result;
}

Lines assemble(std::string_view stream, std::size_t bound, const std::vector<std::size_t>& reads) {
  TelnetLineAssembler assembler(bound);
  Lines result;
  std::size_t next = 0;
  for (std::size_t at = 0; at < stream.size();) {
    const std::size_t count = reads.empty() ? stream.size() : reads[next++ % reads.size()];
    // One read's bytes, each taken as it comes, as the connection does.
    for (std::size_t i = at; i < at + count && i < stream.size(); ++i) {
      const TelnetLineAssembler::Step step = assembler.add(stream[i]);
      if (step == TelnetLineAssembler::Step::TooLong) {
        result.refused = true;
        return result;
      }
      if (step == TelnetLineAssembler::Step::Complete) result.lines.push_back(assembler.takeLine());
    }
    at += count;
  }
  result.pending = assembler.pendingSize();
  return result;
}

bool isBlankOrBreak(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Whether the text is a path that routing takes apart (the rule of the command language).
bool isPath(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::size_t equals = text.find('=');
  if (equals != std::string_view::npos && equals < colon) return false;
  if (colon + 1 == text.size()) return colon != 0;
  return text[colon + 1] != '/' && text[colon + 1] != '\\';
}

// The password word of a LOGIN that the command makes the security system check: its
// offset and length in the command, or length 0 when the command checks none.
struct Password {
  std::size_t at = 0;
  std::size_t length = 0;
};

Password loginPassword(const std::string& command) {
  if (command.size() > DCComponent::kMaxCommandLength) return {};
  bool atSecurity = false;
  std::size_t offset = 0;
  for (;;) {
    const std::string_view text = std::string_view(command).substr(offset);
    if (text.empty()) return {};
    if (isPath(text)) {
      const std::size_t colon = text.find(':');
      const std::string head = Tessam::strip(Tessam::toUpper(text.substr(0, colon)));
      if (!head.empty()) {
        if (atSecurity || head != "SECURITY SYSTEM") return {};
        atSecurity = true;
      }
      offset += colon + 1;
      continue;
    }
    if (!atSecurity) return {};
    if (!Tessam::startsWith(text, "LOGIN") && !Tessam::startsWith(text, "login")) return {};
    // Word spans: runs of blanks and tabs separate.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    for (std::size_t i = 0; i < text.size();) {
      while (i < text.size() && isBlank(text[i])) ++i;
      if (i == text.size()) break;
      const std::size_t begin = i;
      while (i < text.size() && !isBlank(text[i])) ++i;
      spans.emplace_back(begin, i - begin);
    }
    if (spans.size() != 4) return {};
    return {offset + spans[2].first, spans[2].second};
  }
}

// The text with every mask turned into a line feed, which no password holds (a line
// ends at one), so that a mask never counts as part of a password and the text around a
// mask is read as it stands. (A control byte would not do: "\x01" is a password too.)
std::string withoutMasks(std::string_view text) {
  return Tessam::replaceAll(text, kMask, "\n");
}

bool holds(std::string_view text, std::string_view part) {
  return !part.empty() && text.find(part) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t bound = data[0] < 0xF0 ? 1 + data[0] % 64 : TelnetConnection::kMaxLineLength;
  const std::size_t readCount = data[1] % 8;
  if (size < 2 + readCount) return 0;
  std::vector<std::size_t> reads;
  for (std::size_t i = 0; i < readCount; ++i) reads.push_back(1 + data[2 + i] % 64);
  const std::string_view stream(reinterpret_cast<const char*>(data) + 2 + readCount,
                                size - 2 - readCount);

  const Lines expected = splitAtOnce(stream, bound);
  const Lines got = assemble(stream, bound, reads);
  const auto summary = [](const Lines& lines) {
    std::string text;
    for (const std::string& line : lines.lines) text += "[" + fuzz::escaped(line) + "]";
    return text + (lines.refused ? " refused" : " pending " + std::to_string(lines.pending));
  };
  fuzz::require(got.lines == expected.lines && got.refused == expected.refused &&
                    got.pending == expected.pending,
                "the reads give the lines of the whole stream",
                "got " + summary(got) + "\n  expected " + summary(expected), data, size);

  for (const std::string& line : got.lines) {
    fuzz::require(line.size() <= bound && line.find('\n') == std::string::npos,
                  "a line holds no line feed and keeps to the bound", line, data, size);
    std::uint32_t key = 0;
    const std::string command = TelnetConnection::commandOf(line, key);
    fuzz::require(command.find('\n') == std::string::npos &&
                      (command.empty() ||
                       (!isBlankOrBreak(command.front()) && !isBlankOrBreak(command.back()))),
                  "the command has no blank or line break at its ends", command, data, size);
    if (!Tessam::startsWith(line, "_SESSION:") && !Tessam::startsWith(line, "_session:")) {
      fuzz::require(key == 0 && command == Tessam::strip(line),
                    "a line without a session prefix is its own command", command, data, size);
    }

    // What the log shows of the line and of the replies that repeat it.
    std::string password;
    const std::string shown = TelnetConnection::maskedLine(Tessam::stripTrailing(line, "\r"), password);
    const Password login = loginPassword(command);
    if (login.length == 0) continue;
    const std::string secret = command.substr(login.at, login.length);
    // The password may stand elsewhere in the line too (as the user name, say): only
    // its own word must be hidden.
    // Where the command begins in the line: after the prefix (its first word and one
    // more character) and the blanks after it.
    std::size_t inLine = 0;
    if (Tessam::startsWith(line, "_SESSION:") || Tessam::startsWith(line, "_session:")) {
      std::size_t word = 0;
      while (word < line.size() && !isBlank(line[word])) ++word;
      inLine = std::min(word + 1, line.size());
    }
    while (inLine < line.size() && isBlankOrBreak(line[inLine])) ++inLine;
    inLine += login.at;
    const std::string rest = withoutMasks(line.substr(0, inLine)) + "\n" +
                             withoutMasks(line.substr(inLine + login.length));
    const std::string detail = "password " + secret + "\n  shown: " + shown;
    fuzz::require(!holds(withoutMasks(shown), secret) || holds(rest, secret),
                  "the logged line never shows the password", detail, data, size);
    for (const std::string& reply :
         {"ERROR: unknown command " + Tessam::toUpper(command), command,
          std::string("INVALID USER NAME OR PASSWORD")}) {
      const std::string hidden = withoutMasks(TelnetConnection::maskedReply(reply, password));
      fuzz::require(!holds(hidden, secret) && !holds(hidden, Tessam::toUpper(secret)),
                    "a logged reply never shows the password", detail + "\n  reply: " + hidden,
                    data, size);
    }
    const std::string keyReply =
        TelnetConnection::maskedReply("key:" + std::to_string(key + 1) + " level:10", password);
    fuzz::require(!holds(keyReply, "key:" + std::to_string(key + 1)),
                  "a logged LOGIN reply never shows the key", keyReply, data, size);
  }
  return 0;
}
