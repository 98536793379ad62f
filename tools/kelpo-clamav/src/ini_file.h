// kelpo-clamav.ini read once: each call looks up some ten keys, and opening the file for
// each of them, as a lookup of KELPO's profile reader does, costs a pass over the file per
// key. The answers are those of that reader (config/profile.h): its line rules, a section
// body that ends at the first empty line, the first line that begins with the key, the
// value after the line's last "=".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelpo::clamav {

class IniFile {
 public:
  // Reads `path`; a file that cannot be opened or read gives what the reader gives then.
  explicit IniFile(const std::string& path);

  bool opened() const { return opened_; }

  // As config::read_profile_string: section and key without regard to case (a to z); the
  // default for a missing key or a key line without "="; empty when the file is unusable.
  std::string text(std::string_view section, std::string_view key) const;

  // As config::read_profile_int: section and key compared exactly; the leading digits of
  // the value, at most 32767; the default for a missing key, no "=" or an empty value; 0
  // when the file is unusable.
  int number(std::string_view section, std::string_view key, int default_value) const;

 private:
  // The key line's value; nullopt when the section or key is missing, or the line holds
  // no "=".
  std::optional<std::string> value(std::string_view section, std::string_view key,
                                   bool nocase) const;

  bool opened_ = false;
  bool readable_ = false;
  std::vector<std::string> lines_;
};

}  // namespace kelpo::clamav
