/*
 * Lists the files mapped into this process and reads version data from a module's ELF notes in
 * memory, without opening the file. Both public functions walk the loader's list with
 * dl_iterate_phdr and pass their state through its data pointer. Both name entries through pathOf,
 * so a path from loadedModules() is found again by moduleVersion().
 */
#include "platform/Modules.h"

#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <cstring>

#include "platform/ModuleVersionMark.h"

// The platform library is one of the project's binaries.
KELVARA_MODULE_VERSION_MARK();

namespace Tessam {

namespace {

std::string mainExecutablePath() {
  std::string buffer(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
  // readlink adds no NUL and cuts a long target silently, so a result that fills all 4096 bytes
  // may be incomplete and counts as a failure.
  if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size()) return std::string();
  buffer.resize(static_cast<std::size_t>(length));
  return buffer;
}

// The module's path as loadedModules() lists it; empty for entries that are left out.
std::string pathOf(const dl_phdr_info& info, bool first) {
  // The vdso is mapped by the kernel; it has no file.
  const auto vdso = static_cast<ElfW(Addr)>(::getauxval(AT_SYSINFO_EHDR));
  if (vdso != 0) {
    for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
      if (info.dlpi_phdr[i].p_type == PT_LOAD &&
          info.dlpi_addr + info.dlpi_phdr[i].p_vaddr == vdso) {
        return std::string();
      }
    }
  }
  // The loader reports the main program first and with an empty name, so only that entry falls
  // back to /proc/self/exe.
  if (info.dlpi_name != nullptr && info.dlpi_name[0] != '\0') return info.dlpi_name;
  return first ? mainExecutablePath() : std::string();
}

struct Listing {
  std::vector<std::string> paths;
  bool first = true;
};

// Returning 0 keeps the walk going; first is cleared even when the entry is left out, since it
// marks position, not success.
int collectPath(dl_phdr_info* info, std::size_t, void* data) {
  auto& listing = *static_cast<Listing*>(data);
  const std::string path = pathOf(*info, listing.first);
  listing.first = false;
  if (!path.empty()) listing.paths.push_back(path);
  return 0;
}

// Rounds up to a multiple of alignment: with 4, 5 gives (5 + 3) / 4 * 4 = 8, while 8 stays 8.
std::size_t alignUp(std::size_t value, std::size_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

// Walks the notes of every PT_NOTE segment of a loaded module, in memory.
void readNotes(const dl_phdr_info& info, ModuleVersion& version) {
  // These flags span all segments, so the first matching note of each kind wins.
  bool haveVersion = false;
  bool haveBuildId = false;
  for (ElfW(Half) i = 0; i < info.dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info.dlpi_phdr[i];
    if (header.p_type != PT_NOTE) continue;
    // Notes are aligned to 4 bytes, or to 8 in segments that say so (GNU properties).
    const std::size_t alignment = header.p_align == 8 ? 8 : 4;
    const auto* begin = reinterpret_cast<const unsigned char*>(info.dlpi_addr + header.p_vaddr);
    const std::size_t size = header.p_memsz;
    std::size_t offset = 0;
    while (offset + sizeof(ElfW(Nhdr)) <= size) {
      ElfW(Nhdr) note;
      std::memcpy(&note, begin + offset, sizeof note);
      const std::size_t nameOffset = offset + sizeof note;
      const std::size_t descOffset = nameOffset + alignUp(note.n_namesz, alignment);
      const std::size_t next = descOffset + alignUp(note.n_descsz, alignment);
      // Checked before name or descriptor is read. The break gives up this segment only; values
      // already found stay and the next segment is still walked.
      if (descOffset > size || next > size || next <= offset) break;  // malformed: stop
      // n_namesz counts the closing NUL: "GNU" is stored as 4 and gives 3 characters. The test
      // keeps a size of 0 from wrapping around.
      const std::string name(reinterpret_cast<const char*>(begin + nameOffset),
                             note.n_namesz > 0 ? note.n_namesz - 1 : 0);
      const unsigned char* desc = begin + descOffset;
      if (!haveVersion && name == KELVARA_MODULE_VERSION_NOTE_NAME &&
          note.n_type == KELVARA_MODULE_VERSION_NOTE_TYPE) {
        const char* text = reinterpret_cast<const char*>(desc);
        version.fileVersion.assign(text, ::strnlen(text, note.n_descsz));
        version.productVersion = version.fileVersion;
        haveVersion = true;
      } else if (!haveBuildId && name == "GNU" && note.n_type == NT_GNU_BUILD_ID &&
                 note.n_descsz >= 4) {
        // The first four build ID bytes, highest first: 12 34 ab cd becomes 0x1234abcd.
        version.identifier = static_cast<std::uint32_t>(desc[0]) << 24 |
                             static_cast<std::uint32_t>(desc[1]) << 16 |
                             static_cast<std::uint32_t>(desc[2]) << 8 | desc[3];
        haveBuildId = true;
      }
      offset = next;
    }
  }
}

struct Search {
  const std::string* path;
  ModuleVersion version;
  bool first = true;
  bool found = false;
};

int findVersion(dl_phdr_info* info, std::size_t, void* data) {
  auto& search = *static_cast<Search*>(data);
  const std::string path = pathOf(*info, search.first);
  search.first = false;
  // An exact text comparison: another spelling of the same file, such as a symbolic link, does not
  // match.
  if (path.empty() || path != *search.path) return 0;
  readNotes(*info, search.version);
  search.found = true;
  return 1;  // stops the walk
}

}  // namespace

std::vector<std::string> loadedModules() {
  Listing listing;
  ::dl_iterate_phdr(collectPath, &listing);
  return listing.paths;
}

// When no module matches, the result is the ModuleVersion as Search created it; no error is
// raised.
ModuleVersion moduleVersion(const std::string& modulePath) {
  Search search;
  search.path = &modulePath;
  ::dl_iterate_phdr(findVersion, &search);
  return search.version;
}

}  // namespace Tessam
