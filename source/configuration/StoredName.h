#ifndef SOURCE_CONFIGURATION_STOREDNAME_H
#define SOURCE_CONFIGURATION_STOREDNAME_H

// The rule for names that become files of the configuration store: a component created
// from a profile is named after its application file, so a name the commands accept
// must be one that the reader of the profile takes again at the next start. The
// commands that create or rename such components check isValidStoredName; the reader of
// a profile directory (Profile) leaves out every file for which isSkippedStoredName
// holds, and its callers report those files with skippedStoredNameNotice.
//
// Pure functions on byte strings; safe from any thread.

#include <cstddef>
#include <string>
#include <string_view>

namespace Application {

// True when the name can be an application file that the reader takes back: not empty;
// no "/", "\", NUL or other control byte (below 0x20, and 0x7F); no "." anywhere (files
// with a "." are text files, temporary files and the like); no blank at either end;
// not ending in "~" and not beginning with "#" (editors' backup and lock files).
bool isValidStoredName(std::string_view name);

// True for the files of a profile directory that are not applications: exactly the
// names that are not valid stored names.
bool isSkippedStoredName(std::string_view name);

// Longest part of a name that error texts and notices show.
inline constexpr std::size_t kMaxShownName = 128;

// The name as texts may show it: control bytes (tab excepted) become "?", and a name
// longer than kMaxShownName bytes is cut there and ends in "...".
std::string printableName(std::string_view name);

// The notice for a file of a profile directory that the reader left out:
// "skipped <profile>/<file>: not a valid component name", both parts printable.
std::string skippedStoredNameNotice(std::string_view profile, std::string_view fileName);

}  // namespace Application

#endif  // SOURCE_CONFIGURATION_STOREDNAME_H
