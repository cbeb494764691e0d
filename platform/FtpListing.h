#ifndef PLATFORM_FTPLISTING_H
#define PLATFORM_FTPLISTING_H

// Readers of what FTP servers answer about files: machine listings (MLSD), unix-style
// directory listings (LIST) and modification-time replies (MDTM). The FTP client uses
// them; they are pure functions on text, safe from any thread.
//
// Times are seconds since 1970-01-01 00:00:00 on the server's clock, whole seconds
// (fractions are dropped): UTC for MLSD and MDTM by the protocol, whatever the server
// uses for LIST dates. Callers add a correction for servers that answer in local time.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Ludrac {

struct FtpListingEntry {
  std::string name;
  std::uint64_t size = 0;
  bool isDirectory = false;
  // Absent when the line carries no usable time (an MLSD line without "modify").
  std::optional<std::int64_t> modified;
  // A LIST date knows minutes at best; an MLSD or MDTM time knows seconds.
  bool timeInMinutes = false;
};

// "YYYYMMDDHHMMSS" with an optional fraction ".s" to ".sss"; nullopt for anything else
// (wrong length, a field out of range).
std::optional<std::int64_t> parseFtpTime(std::string_view text);

// An MDTM reply line, "213 YYYYMMDDHHMMSS[.sss]"; nullopt for an error reply or a
// malformed time.
std::optional<std::int64_t> parseMdtmReply(std::string_view line);

// One line of an MLSD answer: "fact=value;...; name" (facts case-insensitive). "type"
// file or dir (anything else but cdir/pdir counts as a file), "size" and "modify" are
// read. nullopt for the entries of the directory itself and its parent (cdir, pdir,
// "." and "..") and for a line without the blank before the name.
std::optional<FtpListingEntry> parseMlsdLine(std::string_view line);

// One line of a unix-style LIST answer: "drwxr-xr-x 2 owner group 4096 Jan  5 12:30 name"
// (the group may be missing; a date of the last six months shows the time instead of
// the year). A link "name -> target" gives its own name. A date without a year falls
// in the year that puts it no later than one day after `now` (server clock).
// nullopt for the "total" line, "." and "..", and lines of another shape.
std::optional<FtpListingEntry> parseUnixListLine(std::string_view line, std::int64_t now);

// The lines of a listing, without their CR LF or LF; empty lines are left out.
std::vector<std::string_view> listingLines(std::string_view text);

}  // namespace Ludrac

#endif  // PLATFORM_FTPLISTING_H
