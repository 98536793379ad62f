#include "core/extension.h"

#include "platform/dos_path.h"

namespace kelpo::core {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

}  // namespace

std::string extension_of(std::string_view path) {
  size_t cut = path.size();
  while (cut > 0 && !is_separator(path[cut - 1])) --cut;
  std::string_view last = path.substr(cut);
  if (last == "." || last == "..") return {};
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return {};
  return std::string(last.substr(dot));
}

bool has_extension(std::string_view path, std::string_view extension) {
  // The extension always begins with its dot, so a configured extension without one
  // (ZIP for .ZIP) never matches, as on DOS.
  std::string own = extension_of(path);
  return !own.empty() && platform::dos_equal_nocase(own, extension);
}

int slot_for(const RunState& rs, std::string_view name) {
  int k = 0;
  while (k < rs.packer_count && !has_extension(name, rs.packers[static_cast<size_t>(k)].extension))
    ++k;
  return k;
}

}  // namespace kelpo::core
