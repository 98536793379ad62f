/*
 * Reads the ini file over a Settings struct that already holds the defaults, so an absent or empty
 * value leaves the default standing. Engine and transport must match a known word, while paths are
 * made absolute and mapped to host form. The first unusable value stops the reading, with ok still
 * false and a message naming its key.
 */
#include "settings.h"

#include "ini_file.h"
#include "platform/dos_path.h"
#include "platform/process.h"

namespace kelpo::clamav {

namespace {

std::string read_value(const IniFile& ini, std::string_view key) {
  return ini.text(settings_section, key);
}

// A colon as second character is enough, so D:\db gets no program directory put before it and
// reaches the drive check as written.
bool is_absolute(std::string_view path) {
  return (path.size() >= 2 && path[1] == ':') || path.starts_with('/') ||
         path.starts_with('\\');
}

// A path value in host form; false when it names a drive other than C:.
bool read_path(const IniFile& ini, std::string_view prog_dir, std::string_view key,
               std::string& path) {
  std::string value = read_value(ini, key);
  // Returning before path is touched keeps the default, which is already in host form.
  if (value.empty()) return true;
  if (!is_absolute(value)) value = std::string(prog_dir) + value;
  std::optional<std::string> host = platform::dos_to_host(value);
  if (!host) return false;
  path = *host;
  return true;
}

bool read_engine(const IniFile& ini, Engine& engine) {
  std::string value = read_value(ini, "engine");
  if (value.empty() || platform::dos_equal_nocase(value, "auto")) {
    engine = Engine::automatic;
  } else if (platform::dos_equal_nocase(value, "clamd")) {
    engine = Engine::clamd;
  } else if (platform::dos_equal_nocase(value, "clamscan")) {
    engine = Engine::clamscan;
  } else {
    // An unknown word leaves engine as it was and makes load_settings give up rather than fall
    // back to auto.
    return false;
  }
  return true;
}

bool read_transport(const IniFile& ini, Transport& transport) {
  std::string value = read_value(ini, "clamd_transport");
  if (value.empty() || platform::dos_equal_nocase(value, "socket")) {
    transport = Transport::socket;
  } else if (platform::dos_equal_nocase(value, "clamdscan")) {
    transport = Transport::clamdscan;
  } else {
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = text.find_first_not_of(" \t", pos);
    if (start == std::string_view::npos) break;
    size_t end = text.find_first_of(" \t", start);
    if (end == std::string_view::npos) end = text.size();
    // There is no quoting: an option holding a blank comes out as two words.
    words.emplace_back(text.substr(start, end - start));
    pos = end;
  }
  return words;
}

std::string program_dir() {
  std::string path = platform::program_path();
  size_t cut = path.rfind('\\');
  // C:\BIN\K.EXE gives C:\BIN\; keeping the backslash lets load_settings append the file name
  // directly.
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

LoadedSettings load_settings(std::string_view prog_dir) {
  LoadedSettings loaded;
  Settings& s = loaded.settings;
  IniFile ini(std::string(prog_dir) + std::string(settings_file));
  if (!ini.opened()) {
    loaded.ok = true;
    return loaded;
  }
  if (!read_engine(ini, s.engine)) {
    loaded.error = "engine must be clamd, clamscan or auto";
    return loaded;
  }
  if (!read_transport(ini, s.clamd_transport)) {
    loaded.error = "clamd_transport must be socket or clamdscan";
    return loaded;
  }
  for (auto [key, path] : {std::pair<std::string_view, std::string*>{"clamscan", &s.clamscan},
                           {"clamdscan", &s.clamdscan},
                           {"clamd_config", &s.clamd_config},
                           {"database", &s.database}}) {
    if (!read_path(ini, prog_dir, key, *path)) {
      loaded.error = std::string(key) + std::string(msg_other_drive);
      return loaded;
    }
  }
  s.options = split_words(read_value(ini, "options"));
  s.timeout_seconds = ini.number(settings_section, "timeout", s.timeout_seconds);
  int max_work_mb = ini.number(settings_section, "maxworkmb", s.max_work_mb);
  // Zero or a negative number keeps 2048, whereas a timeout of 0 is taken as it stands.
  if (max_work_mb > 0) s.max_work_mb = max_work_mb;
  loaded.ok = true;
  return loaded;
}

}  // namespace kelpo::clamav
