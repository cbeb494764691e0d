#ifndef SOURCE_CONFIGURATION_PROFILE_H
#define SOURCE_CONFIGURATION_PROFILE_H

// One profile of the configuration store, held in memory: a directory whose plain files
// are its applications, one text file each, one line per key: key, " = ", value,
// optionally " // " and a comment. Files whose names cannot be application names
// (isSkippedStoredName: a ".", a blank at either end, a backup "~" at the end, a lock
// "#" in front, ...) are left out when the directory is read; skippedFiles() lists them.
//
// The profile reads every application file once, at construction (and again on
// invalidateCache), and answers all queries from memory. Every change of an application
// rewrites that application's whole file durably before it returns: a temporary file
// (the path and ".$$$") is written and synced, moved over the file, and the directory is
// synced, so a crash leaves the old or the new file, never a torn one. When the write
// fails, the in-memory state is left as it was before the call.
//
// Application names are case-insensitive (held upper-cased, in ascending byte order);
// keys are case-sensitive, kept as given, in ascending byte order.
//
// Not thread-safe: one thread at a time. The configuration facade (Configuration)
// serialises all access to the profiles it owns; code reaching a Profile through it must
// hold the facade's lock while it uses the profile.
//
// Failures throw std::runtime_error with the texts of this class, or the OS layer's
// std::system_error unchanged.

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Application {

class ProfileCursor;

class Profile {
 public:
  // One application: one file of the profile directory with its keys.
  class Application {
   public:
    // Reads the file when one exists at the path; otherwise starts empty, and the file
    // is created at the first write. A file that cannot be read (not text, a line
    // without "=", a key twice, a line too long, an OS error) makes construction throw.
    explicit Application(std::string path);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    // The full path of the application's file (not the bare application name).
    const std::string& name() const { return path_; }
    std::size_t numberOfKeys() const { return keys_.size(); }

    // The stored value / comment; a missing key throws.
    const std::string& keyValue(std::string_view key) const;
    const std::string& comment(std::string_view key) const;
    bool hasKey(std::string_view key) const;
    // The stored value, or null when the key is missing (no throw, no copy).
    const std::string* findValue(std::string_view key) const;

    // Sets the key and writes the file. For an existing key the comment is replaced only
    // when one is given (null keeps the old one); a new key takes the given comment or
    // none. A key, value or comment that could not be read back as written (line
    // breaks, NUL or other control bytes, "=" in the key, a key beginning with "//" or
    // holding " //", blanks around the key, a value holding " //" or beginning with
    // "//", a line over the length limit) is refused with std::runtime_error before
    // anything changes.
    Application& addOrReplaceKey(std::string_view key, std::string_view value,
                                 const char* comment = nullptr);
    // Removes the key and writes the file; a missing key throws.
    Application& deleteKey(std::string_view key);
    // Keeps only the keys that the defaults lack or hold with another value (compared
    // byte by byte; comments are not compared), then writes the file.
    Application& optimize(const Application& defaults);
    // Writes the whole file durably (see the header comment).
    const Application& save() const;
    // Moves the file to the new path without overwriting (an existing file there makes
    // it fail and nothing changes), then takes the new path as its own.
    Application& rename(const std::string& newPath);

   private:
    friend class ::Application::ProfileCursor;
    struct Entry {
      std::string value;
      std::string comment;
    };
    using Keys = std::map<std::string, Entry, std::less<>>;

    void load();
    static void write(const std::string& path, const Keys& keys);

    std::string path_;
    Keys keys_;  // byte order of the keys (std::string compares bytes unsigned)
  };

  // Creates the directory (with its parents) when it is missing, then reads every
  // application file in it. A file that cannot be read makes construction throw.
  explicit Profile(std::string path);
  Profile(const Profile&) = delete;
  Profile& operator=(const Profile&) = delete;
  ~Profile();

  // The directory path as given at construction.
  const std::string& name() const { return path_; }
  // The names of the files that the last reading of the directory left out
  // (isSkippedStoredName), in ascending byte order.
  const std::vector<std::string>& skippedFiles() const { return skippedFiles_; }
  std::size_t numberOfApplications() const { return applications_.size(); }
  bool hasApplication(std::string_view application) const;

  // The application of that name (any case); a missing one throws.
  Application& application(std::string_view name);
  const Application& application(std::string_view name) const;
  // The application of that name, or null when there is none (no throw).
  Application* findApplication(std::string_view name);
  const Application* findApplication(std::string_view name) const;

  // Creates an empty application (its file, path "/" name as given, is written at once)
  // unless one of that name exists, in which case nothing happens.
  Profile& addApplication(std::string_view name);
  // Removes the application and deletes its file; a missing application throws.
  Profile& deleteApplication(std::string_view name);
  // Moves the application's file to path "/" upper-cased new name without overwriting
  // and files the application under that name. On failure the application keeps its
  // old name and file.
  Profile& renameApplication(std::string_view application, std::string_view newName);
  // Copies the application's file to path "/" upper-cased new name (replacing a file and
  // an application of that name), reads the copy and files it under that name.
  Profile& copyApplication(std::string_view application, std::string_view newName);
  // Sets the key, creating the application first (file path "/" upper-cased name) when
  // the profile has none of that name. comment: null keeps an existing key's comment.
  Profile& addOrReplaceKey(std::string_view application, std::string_view key,
                           std::string_view value, const char* comment = nullptr);

  const std::string& keyValue(std::string_view application, std::string_view key) const;
  // The value read as a decimal integer in the manner of atoi (0 when no digits).
  long integerKeyValue(std::string_view application, std::string_view key) const;
  const std::string& comment(std::string_view application, std::string_view key) const;
  // False when the application does not exist.
  bool hasKey(std::string_view application, std::string_view key) const;
  // Removes the key and writes the file (an application left without keys stays, as an
  // empty file).
  Profile& deleteKey(std::string_view application, std::string_view key);
  std::size_t numberOfKeys(std::string_view application) const;

  // The upper-cased application name or the key at a valid cursor; an invalid one throws.
  const std::string& applicationOrKeyAt(const ProfileCursor& cursor) const;

  // With an application "DEFAULT": optimises every other application against it.
  Profile& optimize();
  // Forgets every application and reads the directory again. When that fails, the
  // profile keeps what it held before and the error propagates.
  Profile& invalidateCache();

  // Application names become file names. Throws std::runtime_error for a name that is
  // empty, ".", "..", or holds "/", "\" or NUL. Used by every operation that creates a
  // file from a name.
  static void checkApplicationName(std::string_view name, const std::string& profilePath);

 private:
  friend class ProfileCursor;

  // Compares as if both sides were upper-cased (ASCII), bytes unsigned: finds an
  // application by a name in any case without building an upper-cased copy.
  struct UpperCaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  using Applications = std::map<std::string, std::unique_ptr<Application>, UpperCaseLess>;

  // Reads the directory; the names of the files left out go to skipped.
  Applications read(std::vector<std::string>& skipped) const;
  std::string filePath(std::string_view name) const;

  std::string path_;
  Applications applications_;  // by upper-cased name
  std::vector<std::string> skippedFiles_;
};

}  // namespace Application

#endif  // SOURCE_CONFIGURATION_PROFILE_H
