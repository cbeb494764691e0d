#include "purging/FtpLocation.h"

#include <exception>
#include <stdexcept>
#include <string_view>

#include "components/ErrorLog.h"
#include "platform/FtpClient.h"
#include "platform/Strings.h"

namespace Application {

namespace {

constexpr std::string_view kFtpScheme = "FTP://";
constexpr std::string_view kFtpBackslashScheme = "FTP:\\\\";
constexpr std::string_view kFtpsScheme = "FTPS://";

// The length of the URL's scheme (its letter case does not matter), or 0 when it has
// none of the three.
std::size_t schemeLength(const std::string& url) {
  const std::string head = Tessam::toUpper(std::string_view(url).substr(0, kFtpsScheme.size()));
  if (Tessam::startsWith(head, kFtpsScheme)) return kFtpsScheme.size();
  if (Tessam::startsWith(head, kFtpScheme) || Tessam::startsWith(head, kFtpBackslashScheme)) {
    return kFtpScheme.size();
  }
  return 0;
}

// Where the password's colon stands in the text after the scheme, or npos when the
// text holds no password: the first colon, when no "@" comes before it.
std::size_t passwordColon(std::string_view rest) {
  const std::size_t colon = rest.find(':');
  const std::size_t at = rest.find('@');
  if (colon == std::string_view::npos || (at != std::string_view::npos && at < colon)) {
    return std::string_view::npos;
  }
  return colon;
}

// "1" to "65535", digits only.
bool parsePort(std::string_view text, std::uint16_t& port) {
  if (text.empty() || text.size() > 5 || !Tessam::isAllDigits(text)) return false;
  const unsigned long value = Tessam::toUnsigned(text);
  if (value == 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

bool FtpLocation::isFtpUrl(const std::string& text) { return schemeLength(text) != 0; }

std::string FtpLocation::withoutPassword(const std::string& url) {
  const std::size_t scheme = schemeLength(url);
  if (scheme == 0) return url;
  const std::string_view rest = std::string_view(url).substr(scheme);
  const std::size_t colon = passwordColon(rest);
  if (colon == std::string_view::npos) return url;
  // The password runs to the next "@", or, without one, to the end (as parse() reads it).
  const std::size_t at = rest.find('@', colon + 1);
  std::string result = url.substr(0, scheme + colon);
  if (at != std::string_view::npos) result += rest.substr(at);
  return result;
}

FtpLocation FtpLocation::parse(const std::string& url) {
  const std::size_t scheme = schemeLength(url);
  if (scheme == 0) throw std::runtime_error(kInvalidUrl + withoutPassword(url));
  FtpLocation location;
  location.secure_ = scheme == kFtpsScheme.size();
  location.port_ = Ludrac::kDefaultFtpPort;

  std::string_view rest = std::string_view(url).substr(scheme);
  const std::size_t colon = passwordColon(rest);
  if (colon != std::string_view::npos) {
    location.user_ = rest.substr(0, colon);
    rest.remove_prefix(colon + 1);
    location.password_ = rest.substr(0, rest.find('@'));
  } else {
    location.user_ = rest.substr(0, rest.find('@'));
  }
  if (location.user_.empty()) throw std::runtime_error(kNoUserName);

  const std::size_t at = rest.find('@');
  if (at != std::string_view::npos) rest.remove_prefix(at + 1);
  const std::size_t slash = rest.find('/');
  std::string_view host = rest.substr(0, slash);
  if (slash != std::string_view::npos) location.path_ = rest.substr(slash);

  const std::size_t portColon = host.find(':');
  if (portColon != std::string_view::npos) {
    if (!parsePort(host.substr(portColon + 1), location.port_)) {
      throw std::runtime_error(kInvalidUrl + withoutPassword(url));
    }
    host = host.substr(0, portColon);
  }
  if (host.empty()) throw std::runtime_error(kNoHost);
  location.host_ = host;
  return location;
}

std::unique_ptr<Ludrac::FtpClient> FtpLocation::connect(
    const Report& report, const std::function<bool()>& cancelled) const {
  auto client = std::make_unique<Ludrac::FtpClient>();
  if (cancelled) client->setCancellation(cancelled);
  for (int attempt = 1;; ++attempt) {
    try {
      client->open(host_, user_, password_, port_, secure_);
      break;
    } catch (const std::exception& error) {
      // The client's texts never hold the password.
      const bool giveUp = attempt >= kConnectAttempts || (cancelled && cancelled());
      if (giveUp) {
        report(kFailureLevel,
               Tessam::format("Error while connecting to ftp server %s", error.what()));
        return nullptr;
      }
      report(kNoticeLevel,
             Tessam::format("Error while connecting to ftp server %s . Atempt %d out of 5 failed.",
                            error.what(), attempt));
    }
  }
  // A failure here leaves through the client's destructor, which closes the connection.
  if (!path_.empty()) client->setCurrentDirectory(path_);
  report(kProgressLevel, Tessam::format("Connected to ftp server %s user name %s", host_.c_str(),
                                        user_.c_str()));
  return client;
}

}  // namespace Application
