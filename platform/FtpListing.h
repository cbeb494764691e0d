#ifndef PLATFORM_FTPLISTING_H
#define PLATFORM_FTPLISTING_H

// Readers of what FTP servers answer: the lines of replies on the control connection
// (reply codes, the feature list of FEAT), and about files: machine listings (MLSD),
// unix-style directory listings (LIST) and modification-time replies (MDTM). The FTP
// client uses them; they are pure functions on text, safe from any thread.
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

// A reply line as it arrives on the control connection, without the CR and LF at its
// end (all of them: "226 Done\r\r\n" gives "226 Done").
std::string_view ftpReplyLine(std::string_view received);

// The reply code of a final reply line ("226 Done", or the bare "226"): the three digits
// it begins with, when the end of the line or a blank follows them. 0 for other lines:
// the lines of a multi-line reply before its last ("211-Features:", " MLST type*;"),
// lines that libcurl makes up itself. A final reply with the code "000", which no server
// sends, reads as 0 too.
int ftpReplyCode(std::string_view line);

// Whether the reply lines of a session (without their line ends) hold a feature list that
// offers MLST: a multi-line reply "211-" up to the next final reply line, one of whose
// lines begins with "MLST" in any letter case after its blanks. Such a server lists
// directories by MLSD.
bool ftpFeaturesOfferMlst(const std::vector<std::string>& replies);

// "YYYYMMDDHHMMSS" with an optional fraction ".s" to ".sss"; nullopt for anything else
// (wrong length, a field out of range).
std::optional<std::int64_t> parseFtpTime(std::string_view text);

// An MDTM reply line, "213 YYYYMMDDHHMMSS[.sss]"; nullopt for an error reply or a
// malformed time.
std::optional<std::int64_t> parseMdtmReply(std::string_view line);

// One line of an MLSD answer: "fact=value;...; name" (facts case-insensitive). "type"
// file or dir (anything else but cdir/pdir counts as a file), "size" and "modify" are
// read. nullopt for the entries of the directory itself and its parent (cdir, pdir,
// "." and ".."), for a line without the blank before the name, and for a name holding a
// CR or LF (no command can name it).
std::optional<FtpListingEntry> parseMlsdLine(std::string_view line);

// One line of a unix-style LIST answer: "drwxr-xr-x 2 owner group 4096 Jan  5 12:30 name"
// (the group may be missing; a date of the last six months shows the time instead of
// the year). A link "name -> target" gives its own name. A date without a year falls
// in the latest year that puts it no later than one day after `now` (server clock): the
// year of `now`, the one before, or on the last day of a year the next.
// nullopt for the "total" line, "." and "..", names holding a CR or LF, and lines of
// another shape.
std::optional<FtpListingEntry> parseUnixListLine(std::string_view line, std::int64_t now);

// The lines of a listing, without their CR LF or LF; empty lines are left out.
std::vector<std::string_view> listingLines(std::string_view text);

}  // namespace Ludrac

#endif  // PLATFORM_FTPLISTING_H
