#include "core/extension.h"

#include "platform/dos_path.h"

namespace kelpo::core {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

std::string_view last_component(std::string_view path) {
  size_t cut = path.size();
  while (cut > 0 && !is_separator(path[cut - 1])) --cut;
  return path.substr(cut);
}

}  // namespace

std::string extension_of(std::string_view path) {
  std::string_view last = last_component(path);
  if (last == "." || last == "..") return {};
  size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return {};
  return std::string(last.substr(dot));
}

bool has_extension(std::string_view path, std::string_view extension) {
  // The extension always begins with its dot, so a configured extension without one
  // (ZIP for .ZIP) never matches, as on DOS. A tail that begins with a dot and holds no
  // other dot is the name's own extension, so for .zip this is the whole-extension test.
  std::string_view last = last_component(path);
  if (!extension.starts_with('.') || last == "." || last == "..") return false;
  if (last.size() < extension.size()) return false;
  return platform::dos_equal_nocase(last.substr(last.size() - extension.size()), extension);
}

bool slot_handles(const PackerSlot& slot, std::string_view path) {
  for (const std::string& extension : slot.extensions)
    if (has_extension(path, extension)) return true;
  return false;
}

int slot_for(const Settings& settings, std::string_view name) {
  int k = 0;
  while (k < settings.packer_count &&
         !slot_handles(settings.packers[static_cast<size_t>(k)], name))
    ++k;
  return k;
}

}  // namespace kelpo::core
