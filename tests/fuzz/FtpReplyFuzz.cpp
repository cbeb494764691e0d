// The replies of an FTP server on the control connection, read as the client reads them:
// the input is what the server sends, cut into lines after each LF as libcurl hands them
// over; each line loses its line end and gets its reply code; the lines of the whole
// conversation then say whether the server's feature list offers MLST.
// A reply line keeps all but the CR and LF at its end; a code is 0 or the three digits a
// final line begins with; continuation lines ("211-", " MLST") have none; only a final 213
// gives an MDTM time; MLST counts as offered exactly when one of its lines stands inside
// a "211-" reply, and a feature list that the lines make up is read as such.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FtpListing.h"
#include "support/FuzzSupport.h"

namespace {

using fuzz::Input;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The code a line carries by the protocol: three digits and then a blank or the end.
int expectedCode(std::string_view line) {
  if (line.size() < 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2])) return 0;
  if (line.size() > 3 && line[3] != ' ') return 0;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// A feature line naming MLST: "MLST" in any case after blanks, tabs, CRs and LFs.
bool namesMlst(std::string_view line) {
  const std::size_t start = line.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || line.size() - start < 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    char c = line[start + i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != "MLST"[i]) return false;
  }
  return true;
}

// Whether a line naming MLST stands inside a "211-" reply: after a "211-" line with no
// final reply line between.
bool offersMlst(const std::vector<std::string>& lines) {
  bool inside = false;
  for (const std::string& line : lines) {
    if (line.rfind("211-", 0) == 0) {
      inside = true;
    } else if (expectedCode(line) != 0) {
      inside = false;
    } else if (inside && namesMlst(line)) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Input in{data, size};
  const std::string_view received(reinterpret_cast<const char*>(data), size);

  std::vector<std::string> lines;
  for (std::size_t at = 0; at < received.size();) {
    const std::size_t lf = received.find('\n', at);
    const std::size_t end = lf == std::string_view::npos ? received.size() : lf + 1;
    const std::string_view piece = received.substr(at, end - at);
    at = end;

    const std::string_view line = Ludrac::ftpReplyLine(piece);
    in.require(line.data() == piece.data() && line.size() <= piece.size(),
               "a reply line is the start of what arrived", line);
    in.require(piece.substr(line.size()).find_first_not_of("\r\n") == std::string_view::npos,
               "only CR and LF are cut off", piece);
    in.require(line.empty() || (line.back() != '\r' && line.back() != '\n'),
               "a reply line ends in neither CR nor LF", line);

    const int code = Ludrac::ftpReplyCode(line);
    in.require(code == expectedCode(line),
               "the code is the three digits before a blank or the end, 0 otherwise",
               line.substr(0, 8));
    in.require(code >= 0 && code <= 999, "a code has three digits", line.substr(0, 8));
    if (line.size() > 3 && line[3] == '-') {
      in.require(code == 0, "the first line of a multi-line reply is not final", line);
    }
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
      in.require(code == 0, "an indented line continues a reply", line);
    }
    if (code != 0) {
      in.require(Ludrac::ftpReplyCode(std::string(line.substr(0, 3)) + " text") == code,
                 "the text of a final line does not change its code", line);
    }
    if (Ludrac::parseMdtmReply(line)) {
      in.require(code == 213, "only a final 213 reply gives an MDTM time", line);
    }
    lines.emplace_back(line);
  }

  const bool offered = Ludrac::ftpFeaturesOfferMlst(lines);
  // The lines for a report, "|" behind each; made only when a check fails.
  auto all = [&lines] {
    std::string text;
    for (const std::string& line : lines) text += line + "|";
    return text;
  };
  in.requireWith(offered == offersMlst(lines),
                 "MLST is offered exactly when a line inside a 211- reply names it", all);

  // The lines that can stand inside a reply (neither final nor "211-"), sent as the
  // feature list behind a greeting, offer MLST when one of them names it.
  std::vector<std::string> session = {"220 Service ready", "331 Password required", "230 Logged in",
                                      "257 \"/\" is the current directory", "211-Features:"};
  bool named = false;
  for (const std::string& line : lines) {
    if (Ludrac::ftpReplyCode(line) != 0 || line.rfind("211-", 0) == 0) continue;
    session.push_back(line);
    named = named || namesMlst(line);
  }
  session.push_back("211 End");
  in.requireWith(Ludrac::ftpFeaturesOfferMlst(session) == named,
                 "a feature list offers MLST when one of its lines names it", all);
  // Features outside the 211 reply do not count: the same lines after its end.
  session.erase(session.begin() + 5, session.end() - 1);
  session.insert(session.end(), lines.begin(), lines.end());
  in.requireWith(Ludrac::ftpFeaturesOfferMlst(session) == offered,
                 "lines after a complete feature list are read on their own", all);
  return 0;
}
