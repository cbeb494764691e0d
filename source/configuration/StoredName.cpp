#include "configuration/StoredName.h"

namespace Application {

namespace {

bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

bool isValidStoredName(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    // "." first of all: the reader has always left dotted names out, so a component
    // created under one would vanish at the next start.
    if (c == '.' || c == '/' || c == '\\' || isControl(static_cast<unsigned char>(c))) {
      return false;
    }
  }
  if (name.front() == ' ' || name.back() == ' ') return false;
  return name.back() != '~' && name.front() != '#';
}

bool isSkippedStoredName(std::string_view name) { return !isValidStoredName(name); }

std::string printableName(std::string_view name) {
  const bool cut = name.size() > kMaxShownName;
  std::string shown(cut ? name.substr(0, kMaxShownName) : name);
  for (char& c : shown) {
    if (c != '\t' && isControl(static_cast<unsigned char>(c))) c = '?';
  }
  if (cut) shown += "...";
  return shown;
}

std::string skippedStoredNameNotice(std::string_view profile, std::string_view fileName) {
  return "skipped " + printableName(profile) + "/" + printableName(fileName) +
         ": not a valid component name";
}

}  // namespace Application
