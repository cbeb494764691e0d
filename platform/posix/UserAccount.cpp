#include "platform/UserAccount.h"

#include <grp.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace Tessam {

namespace {

// What the conversation functions of one check share with it.
struct Conversation {
  const std::string* password;
  unsigned pauseMicroseconds = 0;  // PAM's pause after a failure, taken by the caller
};

// Answers PAM's password prompt with the password and nothing else: messages are passed
// over, and a prompt that shows what is typed (a user name, a question) is refused,
// since a remote login has nothing to answer it with. Each answer is PAM's to free.
int answerPasswordPrompt(int count, const pam_message** messages, pam_response** responses,
                         void* data) {
  if (count <= 0 || count > PAM_MAX_NUM_MSG) return PAM_CONV_ERR;
  const std::string* password = static_cast<Conversation*>(data)->password;
  auto* answers = static_cast<pam_response*>(std::calloc(count, sizeof(pam_response)));
  if (answers == nullptr) return PAM_BUF_ERR;
  const auto discard = [&](int status) {
    for (int i = 0; i < count; ++i) {
      if (answers[i].resp != nullptr) {
        ::explicit_bzero(answers[i].resp, std::strlen(answers[i].resp));
        std::free(answers[i].resp);
      }
    }
    std::free(answers);
    return status;
  };
  for (int i = 0; i < count; ++i) {
    switch (messages[i]->msg_style) {
      case PAM_PROMPT_ECHO_OFF:
        answers[i].resp = ::strdup(password->c_str());
        if (answers[i].resp == nullptr) return discard(PAM_BUF_ERR);
        break;
      case PAM_ERROR_MSG:
      case PAM_TEXT_INFO:
        break;
      default:
        return discard(PAM_CONV_ERR);
    }
  }
  *responses = answers;
  return PAM_SUCCESS;
}

// The outcomes of PAM that mean "this login is refused"; any other failure is PAM's own.
bool isRefusal(int status) {
  switch (status) {
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
    case PAM_MAXTRIES:
    case PAM_CRED_INSUFFICIENT:
    case PAM_PERM_DENIED:
    case PAM_ACCT_EXPIRED:
    case PAM_NEW_AUTHTOK_REQD:
    case PAM_AUTHTOK_EXPIRED:
      return true;
    default:
      return false;
  }
}

// Instead of PAM sleeping through its pause after a failed check (with pamLock held),
// the pause is noted and the caller takes it once the lock is released.
void notePause(int status, unsigned microseconds, void* data) {
  if (status != PAM_SUCCESS) static_cast<Conversation*>(data)->pauseMicroseconds = microseconds;
}

// One PAM transaction at a time in the process: the modules are not all safe to run side
// by side (the audit library fills a static buffer on a failed login, and pam_start and
// pam_end load and unload the modules). A check takes milliseconds (the password hash);
// PAM's pause after a failure, which takes seconds, is spent outside the lock, so one
// connection's failed login delays no other.
std::mutex pamLock;

// Ends the PAM transaction with the last status, however the check is left.
class PamTransaction {
 public:
  PamTransaction(const std::string& userName, const pam_conv& conversation) {
    status = ::pam_start(UserAccount::kPamService, userName.c_str(), &conversation, &handle);
  }
  ~PamTransaction() {
    if (handle != nullptr) ::pam_end(handle, status);
  }
  PamTransaction(const PamTransaction&) = delete;
  PamTransaction& operator=(const PamTransaction&) = delete;

  pam_handle_t* handle = nullptr;
  int status = PAM_SUCCESS;
};

// getpwnam_r and getgrnam_r report "not found" as 0 with no result, or as one of these.
bool isNotFound(int err) {
  return err == 0 || err == ENOENT || err == ESRCH || err == EBADF || err == EPERM;
}

// Calls lookup(buffer) with a growing buffer until it no longer answers ERANGE.
template <typename Lookup>
int withGrowingBuffer(std::vector<char>& buffer, Lookup&& lookup) {
  for (;;) {
    const int err = lookup(buffer);
    if (err != ERANGE) return err;
    buffer.resize(buffer.size() * 2);
  }
}

constexpr std::size_t kInitialBuffer = 1024;

}  // namespace

UserAccount::UserAccount(std::string userName) : userName_(std::move(userName)) {}

UserAccount::~UserAccount() = default;

bool UserAccount::checkPassword(const std::string& password, const std::string& remoteHost) const {
  if (userName_.empty()) return false;
  Conversation shared{&password};
  bool accepted = false;
  {
    const std::lock_guard<std::mutex> guard(pamLock);
    accepted = checkWithPam(&shared, remoteHost);
  }
  if (!accepted && shared.pauseMicroseconds != 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(shared.pauseMicroseconds));
  }
  return accepted;
}

bool UserAccount::checkWithPam(void* conversationData, const std::string& remoteHost) const {
  const pam_conv conversation{&answerPasswordPrompt, conversationData};
  PamTransaction pam(userName_, conversation);
  const auto fail = [&](int status) -> bool {
    if (isRefusal(status)) return false;
    throw std::runtime_error("cannot check the password of " + userName_ + ": " +
                             ::pam_strerror(pam.handle, status));
  };
  if (pam.status != PAM_SUCCESS) return fail(pam.status);
  pam.status =
      ::pam_set_item(pam.handle, PAM_FAIL_DELAY, reinterpret_cast<const void*>(&notePause));
  if (pam.status != PAM_SUCCESS) return fail(pam.status);
  if (!remoteHost.empty()) {
    pam.status = ::pam_set_item(pam.handle, PAM_RHOST, remoteHost.c_str());
    if (pam.status != PAM_SUCCESS) return fail(pam.status);
  }
  // Authentication alone would let an expired or locked account in: the account check
  // must pass too. An empty password never counts, whatever the modules allow.
  pam.status = ::pam_authenticate(pam.handle, PAM_DISALLOW_NULL_AUTHTOK);
  if (pam.status != PAM_SUCCESS) return fail(pam.status);
  pam.status = ::pam_acct_mgmt(pam.handle, PAM_DISALLOW_NULL_AUTHTOK);
  if (pam.status != PAM_SUCCESS) return fail(pam.status);
  return true;
}

bool UserAccount::isMemberOf(const std::string& groupName) const {
  if (groupName.empty() || userName_.empty()) return false;

  passwd user{};
  passwd* foundUser = nullptr;
  std::vector<char> userBuffer(kInitialBuffer);
  int err = withGrowingBuffer(userBuffer, [&](std::vector<char>& buffer) {
    return ::getpwnam_r(userName_.c_str(), &user, buffer.data(), buffer.size(), &foundUser);
  });
  if (foundUser == nullptr) {
    if (isNotFound(err)) return false;
    throw std::system_error(err, std::generic_category(), "cannot look up user " + userName_);
  }

  group wanted{};
  group* foundGroup = nullptr;
  std::vector<char> groupBuffer(kInitialBuffer);
  err = withGrowingBuffer(groupBuffer, [&](std::vector<char>& buffer) {
    return ::getgrnam_r(groupName.c_str(), &wanted, buffer.data(), buffer.size(), &foundGroup);
  });
  if (foundGroup == nullptr) {
    if (isNotFound(err)) return false;
    throw std::system_error(err, std::generic_category(), "cannot look up group " + groupName);
  }
  if (user.pw_gid == wanted.gr_gid) return true;

  // getgrouplist answers -1 and the count it needs when the array is too small.
  std::vector<gid_t> groups(32);
  int count = static_cast<int>(groups.size());
  while (::getgrouplist(userName_.c_str(), user.pw_gid, groups.data(), &count) < 0) {
    groups.resize(std::max<std::size_t>(static_cast<std::size_t>(count), groups.size() * 2));
    count = static_cast<int>(groups.size());
  }
  groups.resize(static_cast<std::size_t>(count));
  return std::find(groups.begin(), groups.end(), wanted.gr_gid) != groups.end();
}

std::uint32_t secureRandom32() {
  std::uint32_t value = 0;
  for (;;) {
    // Up to 256 bytes come whole from getrandom once the pool is ready; it blocks only
    // until then, early in a boot.
    const ssize_t count = ::getrandom(&value, sizeof value, 0);
    if (count == static_cast<ssize_t>(sizeof value)) return value;
    const int err = count < 0 ? errno : EIO;
    if (err == EINTR) continue;
    throw std::system_error(err, std::generic_category(), "cannot draw a random number");
  }
}

}  // namespace Tessam
