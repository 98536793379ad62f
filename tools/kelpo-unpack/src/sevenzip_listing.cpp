#include "sevenzip_listing.h"

#include <algorithm>
#include <optional>

#include "safe_name.h"

namespace kelpo::tools::unpack {

namespace {

constexpr std::size_t kKeptErrors = 8;

bool starts_with(std::string_view line, std::string_view prefix) {
  return line.substr(0, prefix.size()) == prefix;
}

bool contains(std::string_view line, std::string_view part) {
  return line.find(part) != std::string_view::npos;
}

constexpr std::uint64_t kMax = ~std::uint64_t{0};

// A number too large for 64 bits gives the largest: a size the archive declares must still
// fail the limits, not be skipped.
std::optional<std::uint64_t> number_after(std::string_view line, std::string_view prefix) {
  if (!starts_with(line, prefix)) return std::nullopt;
  std::uint64_t v = 0;
  const std::string_view digits = line.substr(prefix.size());
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    v = v > (kMax - digit) / 10 ? kMax : v * 10 + digit;
  }
  return v;
}

constexpr std::string_view kDangerousLink = "ERROR: Dangerous link path was ignored : ";

// "ERROR: Dangerous link path was ignored : NAME : TARGET"
void hear_dangerous_link(Said& said, std::string_view line) {
  const std::string_view rest = line.substr(kDangerousLink.size());
  const std::size_t sep = rest.rfind(" : ");
  const std::string_view name = rest.substr(0, sep);
  const std::string_view target = sep == std::string_view::npos ? "" : rest.substr(sep + 3);
  said.dangerous_links.emplace_back(name);
  said.not_created.push_back("symbolic link not created: " + printable(name) + " -> " +
                             printable(target));
}

// "A -rw-r--r--", "D drwxr-xr-x", " lrwxrwxrwx", "A": the Windows attributes (D for a
// directory), then the Unix mode, whose first letter gives the kind.
void hear_attributes(ListedEntry& e, std::string_view value) {
  const std::size_t space = value.find(' ');
  const std::string_view windows = value.substr(0, space);
  if (windows.find('D') != std::string_view::npos) e.folder = true;
  if (space == std::string_view::npos) return;
  const std::string_view mode = value.substr(space + 1);
  if (mode.size() != 10) return;
  if (mode[0] == 'd') e.folder = true;
  if (mode[0] != '-') e.regular = false;
}

}  // namespace

// Errors about writing a member (a dangerous link, an output file that cannot be made because
// a link took its directory's name) leave that member out; errors about the archive's data
// make the whole run fail.
void hear(Said& said, std::string_view line) {
  const bool error = starts_with(line, "ERROR:") || contains(line, "Headers Error") ||
                     contains(line, "No space left") ||
                     contains(line, "Cannot open encrypted archive") ||
                     contains(line, "Unexpected end of archive");
  if (!error) return;
  if (said.errors.size() < kKeptErrors) said.errors.emplace_back(line);
  if (contains(line, "No space left")) {
    said.full = true;
  } else if (starts_with(line, kDangerousLink)) {
    hear_dangerous_link(said, line);
  } else if (contains(line, "Cannot open output file")) {
    ++said.unwritten;
  } else if (contains(line, "Cannot create symbolic link") || contains(line, "Unknown reparse")) {
    said.not_created.push_back("member not created by 7z: " + printable(line));
  } else if (contains(line, "Wrong password") || contains(line, "encrypted")) {
    said.encrypted = true;
  } else if (contains(line, "Unsupported")) {
    said.unsupported = true;
  } else {
    said.damaged = true;
  }
}

// The archive's block comes first (its Type), then after a line of dashes one block per entry.
void hear_listing_line(Listing& l, std::string_view line) {
  hear(l.said, line);
  if (!l.in_entries) {
    if (starts_with(line, "Type = ") && l.type.empty()) l.type = line.substr(7);
    if (line == "----------") l.in_entries = true;
    return;
  }
  if (starts_with(line, "Path = ")) {
    ++l.entries;
    l.name_bytes += line.size() - 7;
    if (l.name_bytes <= kMaxListedNames) l.members.push_back({std::string(line.substr(7))});
    return;
  }
  if (line == "Encrypted = +") l.encrypted = true;
  const auto size = number_after(line, "Size = ");
  // The sum stops at the largest number rather than wrap round to a small one.
  if (size) l.declared += std::min(*size, kMax - l.declared);
  if (l.members.empty()) return;
  ListedEntry& e = l.members.back();
  if (size) {
    e.size = *size;
    e.size_known = true;
  }
  if (line == "Folder = +") e.folder = true;
  if (starts_with(line, "Attributes = ")) hear_attributes(e, line.substr(13));
  e.regular = e.regular && !e.folder;
}

void mark_unmarked_folders(Listing& l) {
  std::vector<std::string_view> paths;
  paths.reserve(l.members.size());
  for (const ListedEntry& e : l.members) paths.push_back(e.path);
  std::sort(paths.begin(), paths.end());
  for (ListedEntry& e : l.members) {
    if (e.folder || e.size_known) continue;
    const std::string below = e.path + "/";
    const auto it = std::lower_bound(paths.begin(), paths.end(), std::string_view(below));
    if (it != paths.end() && it->starts_with(below)) {
      e.folder = true;
      e.regular = false;
    }
  }
}

}  // namespace kelpo::tools::unpack
