/*
 * Parses the file once in the constructor and answers both lookups from that profile.
 */
#include "ini_file.h"

namespace kelpo::clamav {

IniFile::IniFile(const std::string& path) : profile_(config::read_profile(path)) {}

std::string IniFile::text(std::string_view section, std::string_view key) const {
  return config::profile_string(profile_, section, key, "").value_or("");
}

int IniFile::number(std::string_view section, std::string_view key, int default_value) const {
  // The 0 replaces only an empty result; applying default_value is left to the reader.
  return config::profile_int(profile_, section, key, default_value).value_or(0);
}

}  // namespace kelpo::clamav
