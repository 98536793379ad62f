#include "ini_file.h"

#include "config/profile.h"
#include "platform/dos_path.h"
#include "platform/text_file.h"

namespace kelpo::clamav {

namespace {

constexpr int int_limit = 32767;

bool same_text(std::string_view a, std::string_view b, bool nocase) {
  return nocase ? platform::dos_equal_nocase(a, b) : a == b;
}

int leading_digits(std::string_view value) {
  long number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
    if (number > int_limit) return int_limit;
  }
  return static_cast<int>(number);
}

}  // namespace

IniFile::IniFile(const std::string& path) {
  platform::TextFile* file = platform::text_open(path, "r");
  if (!file) return;
  opened_ = true;
  std::string line;
  // The reader's line buffer is zero-terminated: a NUL byte ends a line's text.
  while (config::read_profile_line(file, line)) lines_.emplace_back(line.c_str());
  // A read that failed ends the file early, so no answer from it can be trusted.
  readable_ = platform::text_close(file) == 0;
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key,
                                          bool nocase) const {
  std::string header = "[" + std::string(section) + "]";
  auto line = lines_.begin();
  while (line != lines_.end() && !same_text(*line, header, nocase)) ++line;
  if (line == lines_.end()) return std::nullopt;
  // The body ends at the first empty line; the next header does not end it.
  for (++line; line != lines_.end() && !line->empty(); ++line) {
    if (line->size() < key.size() || !same_text(line->substr(0, key.size()), key, nocase))
      continue;
    size_t eq = line->rfind('=');
    if (eq == std::string::npos) return std::nullopt;
    return line->substr(eq + 1);
  }
  return std::nullopt;
}

std::string IniFile::text(std::string_view section, std::string_view key) const {
  if (!readable_) return {};
  return value(section, key, true).value_or("");
}

int IniFile::number(std::string_view section, std::string_view key, int default_value) const {
  if (!readable_) return 0;
  std::optional<std::string> found = value(section, key, false);
  if (!found || found->empty()) return default_value;
  return leading_digits(*found);
}

}  // namespace kelpo::clamav
