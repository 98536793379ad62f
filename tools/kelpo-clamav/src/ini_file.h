// kelpo-clamav.ini read once: each call looks up some ten keys, all answered from one
// reading of the file by KELPO's profile reader (config/profile.h), with its rules: its
// line rules, a section body that ends at the first empty line, the first line that
// begins with the key, the value after the line's last "=".
#pragma once

#include <string>
#include <string_view>

#include "config/profile.h"

namespace kelpo::clamav {

class IniFile {
 public:
  // Reads `path`; a file that cannot be opened or read gives what the reader gives then.
  explicit IniFile(const std::string& path);

  bool opened() const { return profile_.opened; }

  // As config::read_profile_string: section and key without regard to case (a to z); the
  // default for a missing key or a key line without "="; empty when the file is unusable.
  std::string text(std::string_view section, std::string_view key) const;

  // As config::read_profile_int: section and key compared exactly; the leading digits of
  // the value, at most 32767; the default for a missing key, no "=" or an empty value; 0
  // when the file is unusable.
  int number(std::string_view section, std::string_view key, int default_value) const;

 private:
  config::Profile profile_;
};

}  // namespace kelpo::clamav
