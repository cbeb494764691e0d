#include "platform/FtpClient.h"

#include <curl/curl.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/FtpListing.h"
#include "platform/Strings.h"

namespace Ludrac {

namespace {

// 512 KiB: libcurl's default buffers make loopback transfers a third slower.
constexpr long kBufferSize = 512 * 1024;
// How long curl_multi_poll may sleep before the cancellation is asked again.
constexpr int kPollMilliseconds = 50;
// The first wait of a quiet spell. In some states (around the data connection of a
// transfer) libcurl 7.88 gives the poll nothing that will wake it, although one more
// curl_multi_perform would go on at once: every such wait used to cost the whole cap
// (5,000 small downloads took 34 s instead of 3). So the first wait of a quiet spell
// takes nothing (one more curl_multi_perform at once: after the passive-mode reply, that
// alone saves a millisecond per transfer), the next 1 ms, doubling while nothing happens,
// up to the cap; any activity starts it again from nothing.
constexpr int kFirstPollMilliseconds = 0;
// A connection idle longer than this is not reused but replaced by a new login. Kept below
// the idle time-outs of common servers, which close with "421" otherwise.
constexpr long kMaxIdleSeconds = 30;
// Long enough for a login that the server delays after a wrong password (3-5 s).
constexpr std::chrono::seconds kConnectTimeout{20};
constexpr std::chrono::seconds kReplyTimeout{30};
// A transfer that moves less than a byte a second for this long has stalled.
constexpr std::chrono::seconds kStallTimeout{60};

constexpr const char* kCaFileVariable = "KELVARA_FTP_CA_FILE";

void initializeCurl() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) {
    throw FtpException(FtpException::kOtherFailure,
                       std::string("cannot initialise the FTP library: ") + curl_easy_strerror(result));
  }
}

void refuseLineBreaks(const std::string& text, const char* what) {
  if (text.find_first_of("\r\n") != std::string::npos) {
    throw std::invalid_argument(std::string(what) + " holds a line break (CR or LF)");
  }
}

std::vector<std::string> segmentsOf(const std::string& path) {
  std::vector<std::string> segments;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos) end = path.size();
    if (end > at) segments.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return segments;
}

// The absolute form of a name relative to the directory (itself absolute), with "." and
// ".." worked out ("/.." stays "/").
std::string absolutePath(const std::string& directory, const std::string& name) {
  std::vector<std::string> result;
  if (name.empty() || name[0] != '/') result = segmentsOf(directory);
  for (const std::string& segment : segmentsOf(name)) {
    if (segment == ".") continue;
    if (segment == "..") {
      if (!result.empty()) result.pop_back();
    } else {
      result.push_back(segment);
    }
  }
  std::string path;
  for (const std::string& segment : result) path += "/" + segment;
  return path.empty() ? "/" : path;
}

// The directory and the last name of an absolute path other than "/".
std::pair<std::string, std::string> splitPath(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Transfers that the server may have seen in part are not repeated; others are, once,
// when the connection that was reused for them turns out dead.
bool deadConnection(CURLcode result, int lastReply) {
  if (lastReply == 421) return true;
  switch (result) {
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
      return true;
    default:
      return false;
  }
}

int errorCode(CURLcode result, int lastReply) {
  switch (result) {
    case CURLE_OPERATION_TIMEDOUT:
      // libcurl reports a "421" reply (the server's own time-out) as a time-out.
      return lastReply == 421 ? FtpException::kServerError : FtpException::kTimeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return FtpException::kUnknownHost;
    case CURLE_COULDNT_CONNECT:
      return FtpException::kConnectionRefused;
    case CURLE_LOGIN_DENIED:
      return FtpException::kLoginRefused;
    case CURLE_PEER_FAILED_VERIFICATION:
      return FtpException::kTlsCertificate;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return FtpException::kTlsFailure;
    case CURLE_ABORTED_BY_CALLBACK:
      return FtpException::kCancelled;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return lastReply >= 400 ? FtpException::kServerError : FtpException::kConnectionClosed;
    default:
      return lastReply >= 400 ? FtpException::kServerError : FtpException::kOtherFailure;
  }
}

// A local file of a transfer: the download target, opened (created or emptied) at its
// first byte so that a download the server refuses leaves an existing file alone; or
// the upload source.
struct LocalFile {
  std::string path;
  int fd = -1;
  int error = 0;          // errno of the failed local call, 0 while none failed
  std::string operation;  // what failed ("cannot write")

  ~LocalFile() { closeQuietly(); }

  void closeQuietly() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool openForWriting() {
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail("cannot create");
    return true;
  }
  bool fail(const char* what) {
    error = errno;
    operation = what;
    return false;
  }
  [[noreturn]] void raise() const {
    throw std::system_error(error, std::generic_category(), operation + " " + path);
  }
};

}  // namespace

// One libcurl easy handle, driven through a multi handle that the session owns: the
// multi handle keeps the control connection between operations, and driving it in
// steps avoids the pause libcurl's blocking call makes before every data connection.
class FtpClient::Session {
 public:
  Session() = default;
  ~Session() { close(); }

  void open(const std::string& host, const std::string& user, const std::string& password,
            std::uint16_t port, bool secure);
  void close();
  bool isOpen() const { return open_; }

  void setCurrentDirectory(const std::string& path);
  const std::string& currentDirectory() const { return currentDirectory_; }
  void createDirectory(const std::string& name);
  bool findFirst(const std::string& pattern, FtpEntry& entry);
  bool findNext(FtpEntry& entry);
  void download(const std::string& remoteName, const std::string& localPath);
  void upload(const std::string& localPath, const std::string& remoteName);
  void deleteFile(const std::string& name);
  void rename(const std::string& from, const std::string& to);
  Tessam::TimeStamp fileTime(const std::string& name);

  void setTimeOffset(std::int32_t seconds) { timeOffset_ = seconds; }
  void setCancellation(std::function<bool()> cancelled) { cancelled_ = std::move(cancelled); }
  void setTimeouts(std::chrono::seconds connect, std::chrono::seconds reply,
                   std::chrono::seconds stall) {
    connectTimeout_ = std::max(connect, std::chrono::seconds(1));
    replyTimeout_ = std::max(reply, std::chrono::seconds(1));
    stallTimeout_ = std::max(stall, std::chrono::seconds(1));
  }

 private:
  enum class Body { kNone, kDownload, kUpload, kText };

  struct Request {
    std::string url;
    Body body = Body::kNone;
    const char* method = nullptr;       // custom listing command (MLSD)
    std::vector<std::string> quote;     // before the change of directory
    std::vector<std::string> postQuote; // in the directory of the URL, after the transfer
    bool askSize = true;                // a download asks SIZE first, to know it is whole
  };

  void ensureOpen() const;
  std::string resolve(const std::string& name, const char* what) const;
  std::string directoryUrl(const std::string& directory) const;
  std::string fileUrl(const std::string& path) const;
  std::string escape(const std::string& segment) const;

  // Runs the request, once more on a new connection when a reused one was dead. Throws
  // FtpException (text: `what` and the reason), std::system_error for the local file.
  void execute(const std::string& what, const Request& request);
  CURLcode attempt(const Request& request, bool freshConnection);
  CURLcode perform();
  [[noreturn]] void raise(const std::string& what, CURLcode result);
  bool cancellationAsked();
  void abandonConnection();
  std::string withoutPassword(std::string text) const;

  std::vector<FtpListingEntry> listDirectory(const std::string& directory,
                                             const std::string& pattern);
  // MDTM of each named file of the directory; nullopt for a file the server refuses.
  std::vector<std::optional<std::int64_t>> modificationTimes(const std::string& directory,
                                                             const std::vector<std::string>& names);
  Tessam::TimeStamp toTimeStamp(std::int64_t serverSeconds) const;
  std::uint64_t remoteSize(const std::string& path, const std::string& what);
  FtpEntry toEntry(const FtpListingEntry& listed) const;

  static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* session);
  static std::size_t onWrite(char* data, std::size_t size, std::size_t count, void* session);
  static std::size_t onRead(char* data, std::size_t size, std::size_t count, void* session);
  static int onProgress(void* session, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static curl_socket_t onOpenSocket(void* session, curlsocktype, curl_sockaddr* address);
  static int onCloseSocket(void* session, curl_socket_t socket);

  CURLM* multi_ = nullptr;  // owned; keeps the connection between operations
  CURL* easy_ = nullptr;    // owned
  bool open_ = false;
  std::string base_;         // "ftp://host:port"
  std::string hostText_;     // "host:port" for messages
  std::string user_;
  std::string password_;
  bool secure_ = false;
  bool machineListing_ = false;  // the server offers MLST (and so MLSD)
  std::string currentDirectory_ = "/";

  std::int32_t timeOffset_ = 0;
  std::function<bool()> cancelled_;
  std::chrono::seconds connectTimeout_ = kConnectTimeout;
  std::chrono::seconds replyTimeout_ = kReplyTimeout;
  std::chrono::seconds stallTimeout_ = kStallTimeout;

  // State of the running attempt, filled by the callbacks.
  std::vector<std::string> replies_;  // every reply line, CR LF removed
  int lastReply_ = 0;                 // code of the last final reply
  std::string lastReplyText_;
  std::string text_;                  // a listing
  LocalFile* local_ = nullptr;        // not owned: the running download or upload's
  bool cancelSeen_ = false;           // the cancellation check answered true
  std::exception_ptr callbackError_;  // thrown by the cancellation check
  char errorBuffer_[CURL_ERROR_SIZE] = {};

  std::vector<FtpEntry> found_;
  std::size_t nextFound_ = 0;
  std::vector<curl_socket_t> sockets_;  // open connections (control and data), by libcurl
  // Sizes of the files of the last listing, by absolute path: a download of one of them
  // needs no SIZE round trip to know that it arrived whole.
  std::map<std::string, std::uint64_t> listedSizes_;
};

// --- Session ---------------------------------------------------------------------------

void FtpClient::Session::open(const std::string& host, const std::string& user,
                              const std::string& password, std::uint16_t port, bool secure) {
  close();
  refuseLineBreaks(host, "the host name");
  refuseLineBreaks(user, "the user name");
  refuseLineBreaks(password, "the password");
  if (host.empty() || host.find_first_of("/?#@ \t[]") != std::string::npos) {
    throw std::invalid_argument("not a host name: \"" + host + "\"");
  }
  initializeCurl();
  const bool literalV6 = host.find(':') != std::string::npos;
  hostText_ = (literalV6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
  base_ = "ftp://" + hostText_;
  user_ = user;
  password_ = password;
  secure_ = secure;
  multi_ = curl_multi_init();
  easy_ = curl_easy_init();
  if (multi_ == nullptr || easy_ == nullptr) {
    close();
    throw FtpException(FtpException::kOtherFailure, "cannot create an FTP session for " + hostText_);
  }
  if (!user.empty() && password.empty()) {
    // The user stands in the URL: only then does libcurl look up ~/.netrc for the
    // password of that user.
    base_ = "ftp://" + escape(user) + "@" + hostText_;
  }
  try {
    Request request;
    request.url = base_ + "/";
    // Asked once: whether the server lists by MLSD. "*": a server without FEAT is no error.
    request.quote = {"*FEAT"};
    execute("cannot log in to " + hostText_ + " as " + user, request);
  } catch (...) {
    close();
    throw;
  }
  const char* entry = nullptr;
  if (curl_easy_getinfo(easy_, CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry != nullptr &&
      entry[0] == '/') {
    currentDirectory_ = absolutePath("/", entry);
  } else {
    currentDirectory_ = "/";
  }
  machineListing_ = ftpFeaturesOfferMlst(replies_);
  open_ = true;
}

void FtpClient::Session::close() {
  open_ = false;
  found_.clear();
  nextFound_ = 0;
  listedSizes_.clear();
  // The multi handle goes first: it sends QUIT on the connection it keeps.
  if (multi_ != nullptr) curl_multi_cleanup(multi_);
  if (easy_ != nullptr) curl_easy_cleanup(easy_);
  multi_ = nullptr;
  easy_ = nullptr;
  // The password stays no longer than the session.
  std::fill(password_.begin(), password_.end(), '\0');
  password_.clear();
}

void FtpClient::Session::ensureOpen() const {
  if (!open_) throw FtpException(FtpException::kOtherFailure, "the FTP session is not open");
}

std::string FtpClient::Session::resolve(const std::string& name, const char* what) const {
  refuseLineBreaks(name, what);
  if (name.empty()) throw std::invalid_argument(std::string(what) + " is empty");
  return absolutePath(currentDirectory_, name);
}

std::string FtpClient::Session::escape(const std::string& segment) const {
  char* escaped = curl_easy_escape(easy_, segment.data(), static_cast<int>(segment.size()));
  if (escaped == nullptr) throw std::bad_alloc();
  std::string result(escaped);
  curl_free(escaped);
  return result;
}

// URLs are absolute: "%2F" makes libcurl's single CWD begin with "/", so the directory
// never depends on where the login landed. Each name is escaped, so blanks, "%", "#"
// and any other byte reach the server as they are.
std::string FtpClient::Session::directoryUrl(const std::string& directory) const {
  std::string url = base_ + "/%2F";
  bool first = true;
  for (const std::string& segment : segmentsOf(directory)) {
    if (!first) url += "/";
    url += escape(segment);
    first = false;
  }
  return url + "/";
}

std::string FtpClient::Session::fileUrl(const std::string& path) const {
  const auto [directory, name] = splitPath(path);
  return directoryUrl(directory) + escape(name);
}

std::string FtpClient::Session::withoutPassword(std::string text) const {
  if (password_.size() >= 3) text = Tessam::replaceAll(text, password_, "***");
  return text;
}

bool FtpClient::Session::cancellationAsked() {
  if (cancelSeen_) return true;
  bool cancelled = false;
  try {
    cancelled = cancelled_ && cancelled_();
  } catch (...) {
    abandonConnection();
    throw;
  }
  if (cancelled) {
    cancelSeen_ = true;
    abandonConnection();
  }
  return cancelSeen_;
}

void FtpClient::Session::abandonConnection() {
  // libcurl ends an abandoned request by closing its connection, but says QUIT first and
  // waits for the answer (also while it waits for the reply to a command it sent after
  // the transfer, which it does in one blocking step): a server that stalls would hold
  // the cancelled request for the whole reply time-out. With the session's sockets shut
  // down, every such wait ends at once.
  for (curl_socket_t socket : sockets_) ::shutdown(socket, SHUT_RDWR);
}

void FtpClient::Session::execute(const std::string& what, const Request& request) {
  CURLcode result = attempt(request, false);
  if (result == CURLE_OK) return;
  long connects = 0;
  curl_easy_getinfo(easy_, CURLINFO_NUM_CONNECTS, &connects);
  curl_off_t down = 0;
  curl_off_t up = 0;
  curl_easy_getinfo(easy_, CURLINFO_SIZE_DOWNLOAD_T, &down);
  curl_easy_getinfo(easy_, CURLINFO_SIZE_UPLOAD_T, &up);
  if (connects == 0 && down == 0 && up == 0 && !callbackError_ && !cancelSeen_ &&
      (local_ == nullptr || local_->error == 0) && deadConnection(result, lastReply_)) {
    result = attempt(request, true);
    if (result == CURLE_OK) return;
  }
  raise(what, result);
}

CURLcode FtpClient::Session::attempt(const Request& request, bool freshConnection) {
  replies_.clear();
  lastReply_ = 0;
  lastReplyText_.clear();
  text_.clear();
  cancelSeen_ = false;
  callbackError_ = nullptr;
  errorBuffer_[0] = '\0';
  if (local_ != nullptr) {
    local_->error = 0;
    if (request.body == Body::kDownload) {
      local_->closeQuietly();  // a repeated download starts the file afresh
    } else if (request.body == Body::kUpload && ::lseek(local_->fd, 0, SEEK_SET) < 0) {
      local_->fail("cannot read");
      local_->raise();
    }
  }

  curl_easy_reset(easy_);
  CURL* h = easy_;
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer_);
  if (!user_.empty() && !password_.empty()) {
    curl_easy_setopt(h, CURLOPT_USERNAME, user_.c_str());
    curl_easy_setopt(h, CURLOPT_PASSWORD, password_.c_str());
  } else if (!user_.empty()) {
    // No password given: the user's ~/.netrc may hold it, so that it needs to stand in
    // no configuration file. Without an entry there an empty password is sent.
    curl_easy_setopt(h, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
  }
  curl_easy_setopt(h, CURLOPT_FTP_FILEMETHOD, static_cast<long>(CURLFTPMETHOD_SINGLECWD));
  curl_easy_setopt(h, CURLOPT_FTP_USE_EPSV, 1L);
  curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, kMaxIdleSeconds);
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connectTimeout_.count()));
  curl_easy_setopt(h, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(replyTimeout_.count()));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(stallTimeout_.count()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Session::onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Session::onWrite);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Session::onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETFUNCTION, &Session::onOpenSocket);
  curl_easy_setopt(h, CURLOPT_OPENSOCKETDATA, this);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &Session::onCloseSocket);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, this);
  if (secure_) {
    curl_easy_setopt(h, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    // Servers that insist on the data connection resuming the control connection's TLS
    // session accept the resumption of TLS 1.2 only.
    curl_easy_setopt(h, CURLOPT_SSLVERSION,
                     static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_2));
    const char* caFile = std::getenv(kCaFileVariable);
    if (caFile != nullptr && caFile[0] != '\0') curl_easy_setopt(h, CURLOPT_CAINFO, caFile);
  }
  if (freshConnection) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);

  curl_slist* quote = nullptr;
  curl_slist* postQuote = nullptr;
  for (const std::string& command : request.quote) quote = curl_slist_append(quote, command.c_str());
  for (const std::string& command : request.postQuote) {
    postQuote = curl_slist_append(postQuote, command.c_str());
  }
  if (quote != nullptr) curl_easy_setopt(h, CURLOPT_QUOTE, quote);
  if (postQuote != nullptr) curl_easy_setopt(h, CURLOPT_POSTQUOTE, postQuote);
  switch (request.body) {
    case Body::kNone:
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
      break;
    case Body::kUpload: {
      struct stat status {};
      if (::fstat(local_->fd, &status) != 0) {
        local_->fail("cannot read");
        curl_slist_free_all(quote);
        curl_slist_free_all(postQuote);
        local_->raise();
      }
      curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(h, CURLOPT_READFUNCTION, &Session::onRead);
      curl_easy_setopt(h, CURLOPT_READDATA, this);
      curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(status.st_size));
      break;
    }
    case Body::kDownload:
      if (!request.askSize) curl_easy_setopt(h, CURLOPT_IGNORE_CONTENT_LENGTH, 1L);
      break;
    case Body::kText:
      break;
  }
  if (request.method != nullptr) curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method);

  CURLcode result = CURLE_OK;
  try {
    result = perform();
  } catch (...) {
    curl_slist_free_all(quote);
    curl_slist_free_all(postQuote);
    throw;
  }
  curl_slist_free_all(quote);
  curl_slist_free_all(postQuote);
  return result;
}

CURLcode FtpClient::Session::perform() {
  CURLMcode added = curl_multi_add_handle(multi_, easy_);
  if (added != CURLM_OK) {
    throw FtpException(FtpException::kOtherFailure,
                       std::string("cannot start an FTP request: ") + curl_multi_strerror(added));
  }
  CURLcode result = CURLE_OK;
  CURLMcode failure = CURLM_OK;
  int wait = kFirstPollMilliseconds;
  for (;;) {
    int running = 0;
    failure = curl_multi_perform(multi_, &running);
    if (failure != CURLM_OK) break;
    bool done = false;
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
        result = message->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    bool stop = false;
    try {
      stop = cancellationAsked();
    } catch (...) {
      callbackError_ = std::current_exception();
      stop = true;
    }
    if (stop) {
      // Removing the handle mid-transfer ends it; libcurl closes that connection.
      result = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    int ready = 0;
    failure = curl_multi_poll(multi_, nullptr, 0, wait, &ready);
    if (failure != CURLM_OK) break;
    wait = ready > 0 ? kFirstPollMilliseconds : std::clamp(wait * 2, 1, kPollMilliseconds);
  }
  curl_multi_remove_handle(multi_, easy_);
  if (failure != CURLM_OK) {
    throw FtpException(FtpException::kOtherFailure,
                       std::string("FTP request failed: ") + curl_multi_strerror(failure));
  }
  return result;
}

void FtpClient::Session::raise(const std::string& what, CURLcode result) {
  if (callbackError_) std::rethrow_exception(callbackError_);
  if (local_ != nullptr && local_->error != 0) local_->raise();
  const int code = cancelSeen_ ? FtpException::kCancelled : errorCode(result, lastReply_);
  std::string reason;
  if (code == FtpException::kCancelled) {
    reason = "cancelled";
  } else if ((code == FtpException::kServerError || code == FtpException::kLoginRefused) &&
             !lastReplyText_.empty()) {
    reason = lastReplyText_;
  } else {
    reason = errorBuffer_[0] != '\0' ? errorBuffer_ : curl_easy_strerror(result);
  }
  throw FtpException(code, withoutPassword(what + ": " + reason));
}

std::size_t FtpClient::Session::onHeader(char* data, std::size_t size, std::size_t count,
                                         void* session) {
  Session& self = *static_cast<Session*>(session);
  std::string line(ftpReplyLine(std::string_view(data, size * count)));
  const int code = ftpReplyCode(line);
  if (code != 0) {
    self.lastReply_ = code;
    self.lastReplyText_ = line;
  }
  self.replies_.push_back(std::move(line));
  return size * count;
}

std::size_t FtpClient::Session::onWrite(char* data, std::size_t size, std::size_t count,
                                        void* session) {
  Session& self = *static_cast<Session*>(session);
  const std::size_t length = size * count;
  LocalFile* file = self.local_;
  if (file == nullptr) {
    self.text_.append(data, length);
    return length;
  }
  if (file->fd < 0 && !file->openForWriting()) return 0;
  std::size_t done = 0;
  while (done < length) {
    const ssize_t written = ::write(file->fd, data + done, length - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      file->fail("cannot write");
      return 0;
    }
    done += static_cast<std::size_t>(written);
  }
  return length;
}

std::size_t FtpClient::Session::onRead(char* data, std::size_t size, std::size_t count,
                                       void* session) {
  Session& self = *static_cast<Session*>(session);
  for (;;) {
    const ssize_t got = ::read(self.local_->fd, data, size * count);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) {
      self.local_->fail("cannot read");
      return CURL_READFUNC_ABORT;
    }
  }
}

int FtpClient::Session::onProgress(void* session, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  Session& self = *static_cast<Session*>(session);
  try {
    return self.cancellationAsked() ? 1 : 0;
  } catch (...) {
    self.callbackError_ = std::current_exception();
    return 1;
  }
}

curl_socket_t FtpClient::Session::onOpenSocket(void* session, curlsocktype,
                                               curl_sockaddr* address) {
  Session& self = *static_cast<Session*>(session);
  const curl_socket_t socket =
      ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket != CURL_SOCKET_BAD) self.sockets_.push_back(socket);
  return socket;
}

int FtpClient::Session::onCloseSocket(void* session, curl_socket_t socket) {
  Session& self = *static_cast<Session*>(session);
  self.sockets_.erase(std::remove(self.sockets_.begin(), self.sockets_.end(), socket),
                      self.sockets_.end());
  return ::close(socket);
}

// --- Operations ------------------------------------------------------------------------

void FtpClient::Session::setCurrentDirectory(const std::string& path) {
  ensureOpen();
  const std::string directory = resolve(path, "the directory name");
  Request request;
  request.url = directoryUrl(directory);  // libcurl changes to it: the server checks it
  execute("cannot change to directory " + directory + " on " + hostText_, request);
  currentDirectory_ = directory;
}

void FtpClient::Session::createDirectory(const std::string& name) {
  ensureOpen();
  const std::string path = resolve(name, "the directory name");
  if (path == "/") throw std::invalid_argument("cannot create the root directory");
  const auto [parent, leaf] = splitPath(path);
  // The command runs after libcurl has changed to the parent (a QUOTE would run before).
  Request request;
  request.url = directoryUrl(parent);
  request.postQuote = {"MKD " + leaf};
  execute("cannot create directory " + path + " on " + hostText_, request);
}

void FtpClient::Session::deleteFile(const std::string& name) {
  ensureOpen();
  const std::string path = resolve(name, "the file name");
  if (path == "/") throw std::invalid_argument("cannot delete the root directory");
  const auto [directory, leaf] = splitPath(path);
  Request request;
  request.url = directoryUrl(directory);
  request.postQuote = {"DELE " + leaf};
  listedSizes_.erase(path);
  execute("cannot delete " + path + " on " + hostText_, request);
}

void FtpClient::Session::rename(const std::string& from, const std::string& to) {
  ensureOpen();
  const std::string source = resolve(from, "the file name");
  const std::string target = resolve(to, "the new file name");
  if (source == "/" || target == "/") throw std::invalid_argument("cannot rename the root directory");
  const auto [sourceDirectory, sourceLeaf] = splitPath(source);
  const auto [targetDirectory, targetLeaf] = splitPath(target);
  Request request;
  request.url = directoryUrl(sourceDirectory);
  request.postQuote = {"RNFR " + sourceLeaf,
                       "RNTO " + (targetDirectory == sourceDirectory ? targetLeaf : target)};
  listedSizes_.erase(source);
  listedSizes_.erase(target);
  execute("cannot rename " + source + " to " + target + " on " + hostText_, request);
}

Tessam::TimeStamp FtpClient::Session::fileTime(const std::string& name) {
  ensureOpen();
  const std::string path = resolve(name, "the file name");
  if (path == "/") throw std::invalid_argument("the root directory has no modification time");
  const auto [directory, leaf] = splitPath(path);
  const std::string what = "cannot read the time of " + path + " on " + hostText_;
  Request request;
  request.url = directoryUrl(directory);
  request.postQuote = {"MDTM " + leaf};
  execute(what, request);
  const std::optional<std::int64_t> seconds = parseMdtmReply(lastReplyText_);
  if (!seconds) {
    throw FtpException(FtpException::kOtherFailure,
                       what + ": unreadable reply: " + withoutPassword(lastReplyText_));
  }
  return toTimeStamp(*seconds);
}

void FtpClient::Session::download(const std::string& remoteName, const std::string& localPath) {
  ensureOpen();
  const std::string path = resolve(remoteName, "the file name");
  if (path == "/") throw std::invalid_argument("cannot download the root directory");
  LocalFile file;
  file.path = localPath;
  Request request;
  request.url = fileUrl(path);
  request.body = Body::kDownload;
  const auto listed = listedSizes_.find(path);
  request.askSize = listed == listedSizes_.end();
  const std::string what = "cannot download " + path + " from " + hostText_;
  local_ = &file;
  try {
    execute(what, request);
  } catch (...) {
    local_ = nullptr;
    throw;
  }
  local_ = nullptr;
  if (!request.askSize) {
    curl_off_t received = 0;
    curl_easy_getinfo(easy_, CURLINFO_SIZE_DOWNLOAD_T, &received);
    const std::uint64_t expected = listed->second;
    listedSizes_.erase(listed);
    // Another size than listed: the file changed since, or the transfer was cut short
    // (whatever the server then said). SIZE decides.
    if (static_cast<std::uint64_t>(received) != expected) {
      const std::uint64_t now = remoteSize(path, what);
      if (now != static_cast<std::uint64_t>(received)) {
        throw FtpException(FtpException::kConnectionClosed,
                           what + ": the transfer ended after " + std::to_string(received) +
                               " of " + std::to_string(now) + " bytes");
      }
    }
  }
  // An empty file brings no data, so nothing has created the file yet.
  if (file.fd < 0 && !file.openForWriting()) file.raise();
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) {
    file.fail("cannot write");
    file.raise();
  }
}

void FtpClient::Session::upload(const std::string& localPath, const std::string& remoteName) {
  ensureOpen();
  const std::string path = resolve(remoteName, "the file name");
  if (path == "/") throw std::invalid_argument("cannot upload to the root directory");
  LocalFile file;
  file.path = localPath;
  file.fd = ::open(localPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) {
    file.fail("cannot open");
    file.raise();
  }
  Request request;
  request.url = fileUrl(path);
  request.body = Body::kUpload;
  listedSizes_.erase(path);
  local_ = &file;
  try {
    execute("cannot upload " + path + " to " + hostText_, request);
  } catch (...) {
    local_ = nullptr;
    throw;
  }
  local_ = nullptr;
}

std::uint64_t FtpClient::Session::remoteSize(const std::string& path, const std::string& what) {
  Request request;
  request.url = fileUrl(path);  // without a body libcurl asks SIZE
  execute(what, request);
  curl_off_t size = -1;
  curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
  if (size < 0) {
    throw FtpException(FtpException::kOtherFailure, what + ": the server tells no file size");
  }
  return static_cast<std::uint64_t>(size);
}

Tessam::TimeStamp FtpClient::Session::toTimeStamp(std::int64_t serverSeconds) const {
  return Tessam::TimeStamp::fromTimeT(static_cast<std::time_t>(serverSeconds + timeOffset_));
}

FtpEntry FtpClient::Session::toEntry(const FtpListingEntry& listed) const {
  FtpEntry entry;
  entry.name = listed.name;
  entry.size = listed.size;
  entry.isDirectory = listed.isDirectory;
  // A time the server would not tell counts as now: the file looks new rather than old
  // enough to be purged.
  entry.creationTime = listed.modified ? toTimeStamp(*listed.modified) : Tessam::Clock::now();
  return entry;
}

std::vector<std::optional<std::int64_t>> FtpClient::Session::modificationTimes(
    const std::string& directory, const std::vector<std::string>& names) {
  std::vector<std::optional<std::int64_t>> times;
  if (names.empty()) return times;
  // All in one request; "*": a file that went away meanwhile fails alone. Each command
  // has one final reply, and they are the last replies of the request.
  Request request;
  request.url = directoryUrl(directory);
  for (const std::string& name : names) request.postQuote.push_back("*MDTM " + name);
  execute("cannot read the file times of " + directory + " on " + hostText_, request);
  std::vector<const std::string*> finals;
  for (const std::string& line : replies_) {
    if (ftpReplyCode(line) != 0) finals.push_back(&line);
  }
  if (finals.size() < names.size()) {
    throw FtpException(FtpException::kOtherFailure,
                       "cannot read the file times of " + directory + " on " + hostText_ +
                           ": fewer replies than MDTM commands");
  }
  for (std::size_t i = finals.size() - names.size(); i < finals.size(); ++i) {
    times.push_back(parseMdtmReply(*finals[i]));
  }
  return times;
}

std::vector<FtpListingEntry> FtpClient::Session::listDirectory(const std::string& directory,
                                                               const std::string& pattern) {
  const std::string what = "cannot list " + directory + " on " + hostText_;
  Request request;
  request.url = directoryUrl(directory);
  request.body = Body::kText;
  if (machineListing_) request.method = "MLSD";
  execute(what, request);
  // libcurl takes a "450" to the listing command for an empty directory; for MLSD and
  // LIST it means the listing is not available.
  if (lastReply_ == 450) {
    throw FtpException(FtpException::kServerError, what + ": " + withoutPassword(lastReplyText_));
  }
  const std::string text = std::move(text_);
  text_.clear();

  // The clock of the server's LIST dates, for those that leave out the year.
  const std::int64_t now = static_cast<std::int64_t>(Tessam::Clock::now().toTimeT()) - timeOffset_;
  std::vector<FtpListingEntry> entries;
  std::size_t lines = 0;
  std::size_t read = 0;
  for (std::string_view line : listingLines(text)) {
    ++lines;
    std::optional<FtpListingEntry> entry;
    if (machineListing_) {
      entry = parseMlsdLine(line);
      if (entry || line.find(' ') != std::string_view::npos) ++read;
    } else {
      entry = parseUnixListLine(line, now);
      if (entry || line.rfind("total ", 0) == 0 || line.size() >= 10) ++read;
    }
    if (entry && Tessam::wildcardMatch(pattern, entry->name)) entries.push_back(std::move(*entry));
  }
  if (lines > 0 && read == 0) {
    throw FtpException(FtpException::kOtherFailure, what + ": unreadable listing");
  }

  // A LIST date may be the day only (older than six months) and is the minute at best:
  // files get their time from MDTM. So do machine-listed entries without "modify".
  std::vector<std::string> names;
  std::vector<std::size_t> positions;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].isDirectory && entries[i].modified) continue;
    if (!entries[i].timeInMinutes && entries[i].modified) continue;
    names.push_back(entries[i].name);
    positions.push_back(i);
  }
  const std::vector<std::optional<std::int64_t>> times = modificationTimes(directory, names);
  for (std::size_t i = 0; i < times.size(); ++i) {
    if (times[i]) {
      entries[positions[i]].modified = times[i];
      entries[positions[i]].timeInMinutes = false;
    }
  }
  return entries;
}

bool FtpClient::Session::findFirst(const std::string& pattern, FtpEntry& entry) {
  ensureOpen();
  found_.clear();
  nextFound_ = 0;
  listedSizes_.clear();
  const std::string prefix = currentDirectory_ == "/" ? "/" : currentDirectory_ + "/";
  for (const FtpListingEntry& listed : listDirectory(currentDirectory_, pattern)) {
    found_.push_back(toEntry(listed));
    if (!listed.isDirectory) listedSizes_[prefix + listed.name] = listed.size;
  }
  return findNext(entry);
}

bool FtpClient::Session::findNext(FtpEntry& entry) {
  if (nextFound_ >= found_.size()) return false;
  entry = found_[nextFound_++];
  return true;
}

// --- FtpClient -------------------------------------------------------------------------

FtpClient::FtpClient() : session_(std::make_unique<Session>()) {}

FtpClient::~FtpClient() = default;

FtpClient& FtpClient::open(const std::string& host, const std::string& user,
                           const std::string& password, std::uint16_t port, bool secure) {
  session_->open(host, user, password, port, secure);
  return *this;
}

FtpClient& FtpClient::close() {
  session_->close();
  return *this;
}

bool FtpClient::isOpen() const { return session_->isOpen(); }

FtpClient& FtpClient::setCurrentDirectory(const std::string& path) {
  session_->setCurrentDirectory(path);
  return *this;
}

std::string FtpClient::currentDirectory() const { return session_->currentDirectory(); }

FtpClient& FtpClient::createDirectory(const std::string& name) {
  session_->createDirectory(name);
  return *this;
}

bool FtpClient::findFirst(const std::string& pattern, FtpEntry& entry) {
  return session_->findFirst(pattern, entry);
}

bool FtpClient::findNext(FtpEntry& entry) { return session_->findNext(entry); }

FtpClient& FtpClient::download(const std::string& remoteName, const std::string& localPath) {
  session_->download(remoteName, localPath);
  return *this;
}

FtpClient& FtpClient::upload(const std::string& localPath, const std::string& remoteName) {
  session_->upload(localPath, remoteName);
  return *this;
}

FtpClient& FtpClient::deleteFile(const std::string& name) {
  session_->deleteFile(name);
  return *this;
}

FtpClient& FtpClient::rename(const std::string& from, const std::string& to) {
  session_->rename(from, to);
  return *this;
}

Tessam::TimeStamp FtpClient::fileTime(const std::string& name) { return session_->fileTime(name); }

FtpClient& FtpClient::setTimeOffset(std::int32_t seconds) {
  session_->setTimeOffset(seconds);
  return *this;
}

FtpClient& FtpClient::setCancellation(std::function<bool()> cancelled) {
  session_->setCancellation(std::move(cancelled));
  return *this;
}

FtpClient& FtpClient::setTimeoutsForTesting(std::chrono::seconds connect,
                                            std::chrono::seconds reply,
                                            std::chrono::seconds stall) {
  session_->setTimeouts(connect, reply, stall);
  return *this;
}

}  // namespace Ludrac
