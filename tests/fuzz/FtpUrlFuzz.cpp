// FTP URLs as operators write them into directory parameters. Any text either parses into
// a location or fails with one of the three documented errors; the error texts show the
// URL only without its password; a parsed location's fields sit in the URL where the
// syntax puts them and, written back into a URL, parse to the same fields;
// withoutPassword() cuts out exactly the colon and the password and nothing else.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/FtpClient.h"
#include "purging/FtpLocation.h"
#include "support/FuzzSupport.h"

namespace {

using Application::FtpLocation;

constexpr std::size_t npos = std::string_view::npos;

// Whether the text begins with the scheme (given in upper case), letters in any case.
bool beginsWith(std::string_view text, std::string_view scheme) {
  if (text.size() < scheme.size()) return false;
  for (std::size_t i = 0; i < scheme.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != scheme[i]) return false;
  }
  return true;
}

// The length of the URL's scheme by the documented syntax, 0 for other texts.
std::size_t schemeOf(std::string_view url) {
  if (beginsWith(url, "FTPS://")) return 7;
  if (beginsWith(url, "FTP://") || beginsWith(url, "FTP:\\\\")) return 6;
  return 0;
}

// Where the colon and the password stand in the URL by the documented syntax: from the
// first colon after the scheme when no "@" comes before it, up to the next "@" or the
// end. {npos, npos} when the URL holds no password.
struct Span {
  std::size_t begin = npos;
  std::size_t end = npos;
};
Span passwordSpan(std::string_view url, std::size_t scheme) {
  const std::size_t colon = url.find(':', scheme);
  const std::size_t at = url.find('@', scheme);
  if (colon == npos || (at != npos && at < colon)) return {};
  const std::size_t next = url.find('@', colon + 1);
  return {colon, next == npos ? url.size() : next};
}

std::string expectedWithoutPassword(const std::string& url) {
  const std::size_t scheme = schemeOf(url);
  if (scheme == 0) return url;
  const Span span = passwordSpan(url, scheme);
  if (span.begin == npos) return url;
  return url.substr(0, span.begin) + url.substr(span.end);
}

struct Fields {
  std::string user;
  std::string password;
  std::string host;
  std::uint16_t port;
  std::string path;
  bool secure;
  bool operator==(const Fields& other) const {
    return user == other.user && password == other.password && host == other.host &&
           port == other.port && path == other.path && secure == other.secure;
  }
};

Fields fieldsOf(const FtpLocation& location) {
  return {location.user(), location.password(), location.host(),
          location.port(), location.path(),     location.isSecure()};
}

std::string describe(const Fields& f) {
  return "user \"" + f.user + "\" password \"" + f.password + "\" host \"" + f.host + "\" port " +
         std::to_string(f.port) + " path \"" + f.path + "\"" + (f.secure ? " secure" : "");
}

void checkLocation(const std::string& url, const Fields& f, const std::uint8_t* data,
                   std::size_t size) {
  const std::size_t scheme = schemeOf(url);
  const std::string detail = describe(f);
  fuzz::require(scheme != 0, "only a URL with one of the three schemes parses", detail, data, size);
  fuzz::require(f.secure == (scheme == 7), "only ftps:// asks for TLS", detail, data, size);
  fuzz::require(!f.user.empty() && !f.host.empty(), "a location has a user name and a host", detail,
                data, size);
  fuzz::require(f.port != 0, "the port is 1 to 65535", detail, data, size);
  fuzz::require(f.path.empty() || f.path[0] == '/', "the path begins with its slash", detail, data,
                size);
  fuzz::require(f.user.find_first_of(":@") == npos, "the user name stops at the first : or @",
                detail, data, size);
  fuzz::require(f.password.find('@') == npos, "the password stops at the next @", detail, data,
                size);
  fuzz::require(f.host.find_first_of(":/") == npos, "the host stops at its port or path", detail,
                data, size);

  // Where the fields stand in the URL: the user name right behind the scheme, then the
  // password behind a colon, the path at the end.
  const std::string_view rest = std::string_view(url).substr(scheme);
  fuzz::require(rest.substr(0, f.user.size()) == f.user, "the user name follows the scheme", detail,
                data, size);
  const bool colon = f.user.size() < rest.size() && rest[f.user.size()] == ':';
  fuzz::require(colon || f.password.empty(), "a password stands behind a colon", detail, data,
                size);
  if (colon) {
    fuzz::require(rest.substr(f.user.size() + 1, f.password.size()) == f.password,
                  "the password follows the user name's colon", detail, data, size);
  }
  fuzz::require(url.size() >= f.path.size() &&
                    url.compare(url.size() - f.path.size(), f.path.size(), f.path) == 0,
                "the path ends the URL", detail, data, size);

  // withoutPassword cuts out the colon and the password behind the user name, no more.
  const std::size_t cut = scheme + f.user.size();
  const std::string expected =
      colon ? url.substr(0, cut) + url.substr(cut + 1 + f.password.size()) : url;
  fuzz::require(FtpLocation::withoutPassword(url) == expected,
                "withoutPassword leaves out exactly the colon and the parsed password",
                FtpLocation::withoutPassword(url) + " / " + detail, data, size);

  // Written back into a URL, the fields parse the same.
  std::string again = url.substr(0, scheme) + f.user;
  if (!f.password.empty()) again += ":" + f.password;
  again += "@" + f.host;
  if (f.port != Ludrac::kDefaultFtpPort) again += ":" + std::to_string(f.port);
  again += f.path;
  try {
    const Fields reparsed = fieldsOf(FtpLocation::parse(again));
    fuzz::require(reparsed == f, "a location written back into a URL parses the same",
                  again + " -> " + describe(reparsed), data, size);
  } catch (const std::runtime_error& error) {
    fuzz::require(false, "a location written back into a URL parses", again + " -> " + error.what(),
                  data, size);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string url(reinterpret_cast<const char*>(data), size);
  const std::size_t scheme = schemeOf(url);
  fuzz::require(FtpLocation::isFtpUrl(url) == (scheme != 0),
                "isFtpUrl answers for ftp://, ftp:\\\\ and ftps:// in any case", url, data, size);

  const std::string hidden = FtpLocation::withoutPassword(url);
  fuzz::require(hidden == expectedWithoutPassword(url),
                "withoutPassword leaves out the colon and the password, nothing else", hidden, data,
                size);
  fuzz::require(FtpLocation::withoutPassword(hidden) == hidden,
                "a URL without its password has no password left to leave out", hidden, data, size);

  // The user name is empty when the text behind the scheme is, or begins with : or @.
  const bool noUser =
      scheme != 0 && (url.size() == scheme || url[scheme] == ':' || url[scheme] == '@');
  try {
    checkLocation(url, fieldsOf(FtpLocation::parse(url)), data, size);
  } catch (const std::runtime_error& error) {
    const std::string text = error.what();
    // what() is a C string: a URL with a NUL shows up to it.
    auto shown = [](const std::string& full) { return full.substr(0, full.find('\0')); };
    // The password cannot show: the only text that holds the URL shows it without.
    const bool known = text == FtpLocation::kNoUserName || text == FtpLocation::kNoHost ||
                       text == shown(FtpLocation::kInvalidUrl + hidden);
    fuzz::require(known, "parse fails only with the three documented texts", text, data, size);
    fuzz::require(scheme != 0 || text == shown(FtpLocation::kInvalidUrl + url),
                  "another scheme fails as an invalid URL shown whole", text, data, size);
    fuzz::require(!noUser || text == FtpLocation::kNoUserName, "an empty user name fails as such",
                  text, data, size);
  }
  return 0;
}
