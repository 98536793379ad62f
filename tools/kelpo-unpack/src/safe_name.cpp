#include "safe_name.h"

#include <cstdio>

namespace kelpo::tools::unpack {

const char* const unnamed_member = "unnamed";

namespace {

// Leaves room below NAME_MAX (255) for a "~n" number.
constexpr std::size_t kMaxComponent = 200;
// An extension longer than this is not kept whole when a long name is cut.
constexpr std::size_t kMaxKeptExtension = 16;
// A path below DEST longer than this keeps its first components and its last: the scanner
// still finds it with the work directory and several nested archives before it within
// PATH_MAX, and every directory made and journalled costs a bounded path (a name of a
// megabyte in thousands of components would otherwise cost its length squared).
constexpr std::size_t kMaxPath = 1024;

// Drops the components between the first ones that fit and the last one.
void bound_path(std::vector<std::string>& parts) {
  std::size_t total = 0;
  for (const std::string& p : parts) total += p.size() + 1;
  if (total <= kMaxPath + 1 || parts.size() < 2) return;
  std::size_t kept = 0;
  std::size_t length = parts.back().size();
  while (kept + 1 < parts.size() && length + parts[kept].size() + 1 <= kMaxPath)
    length += parts[kept++].size() + 1;
  parts.erase(parts.begin() + static_cast<std::ptrdiff_t>(kept), parts.end() - 1);
}

bool is_drive(std::string_view part) {
  return part.size() >= 2 && part[1] == ':' &&
         ((part[0] >= 'A' && part[0] <= 'Z') || (part[0] >= 'a' && part[0] <= 'z'));
}

std::size_t extension_start(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return (dot == std::string_view::npos || dot == 0) ? name.size() : dot;
}

std::string cut_component(std::string_view part) {
  if (part.size() <= kMaxComponent) return std::string(part);
  std::string_view ext = part.substr(extension_start(part));
  if (ext.size() > kMaxKeptExtension) ext = {};
  return std::string(part.substr(0, kMaxComponent - ext.size())) + std::string(ext);
}

}  // namespace

std::vector<std::string> safe_components(std::string_view member_name) {
  // The kernel takes a name up to its first NUL, as libarchive and unzip read it: a component
  // "..\0x" would otherwise pass as a name and be opened as "..". (A zip's names are counted
  // bytes and may hold a NUL.)
  member_name = member_name.substr(0, member_name.find('\0'));
  std::vector<std::string> parts;
  bool first = true;
  std::size_t start = 0;
  while (start <= member_name.size()) {
    std::size_t end = member_name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = member_name.size();
    std::string_view part = member_name.substr(start, end - start);
    if (first && is_drive(part)) part.remove_prefix(2);
    first = false;
    if (!part.empty() && part != "." && part != "..") parts.push_back(cut_component(part));
    start = end + 1;
  }
  bound_path(parts);
  return parts;
}

std::string numbered_name(std::string_view name, unsigned n) {
  if (n == 0) return std::string(name);
  const std::size_t ext = extension_start(name);
  return std::string(name.substr(0, ext)) + "~" + std::to_string(n) +
         std::string(name.substr(ext));
}

std::string printable(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace kelpo::tools::unpack
