#include "config/profile.h"

#include <utility>

#include "platform/dos_path.h"

namespace kelpo::config {

namespace {


// The stream's end of file reaches the reader as the byte 0xFF, as on DOS where getc's EOF
// was stored in a char: a real 0xFF byte therefore ends the reading too.
constexpr int end_byte = 0xFF;

// The next line of the text from `pos` on, as the zero-terminated line buffer holds it: a
// NUL byte read from the file ends its text there. False when no LF follows: text after
// the last LF is no line.
bool next_line(std::string_view text, size_t& pos, std::string_view& line, int& number) {
  size_t lf = text.find('\n', pos);
  if (lf == std::string_view::npos) return false;
  line = text.substr(pos, lf - pos);
  line = line.substr(0, line.find('\0'));
  pos = lf + 1;
  ++number;
  return true;
}

bool same_text(std::string_view a, std::string_view b, bool nocase) {
  return nocase ? platform::dos_equal_nocase(a, b) : a == b;
}

bool starts_with_key(std::string_view line, std::string_view key, bool nocase) {
  return line.size() >= key.size() && same_text(line.substr(0, key.size()), key, nocase);
}

enum class Found { missing, no_value, value };

struct Lookup {
  Found found = Found::missing;
  std::string_view value;  // the text after the last "=" when found is Found::value
  std::string_view line;   // the key line, when found
  int number = 0;          // its number in the file, from 1
};

// Looks a key up in the text of a reading: missing when the section or the key is not
// there, no_value for a key line without any "=".
Lookup find_key(std::string_view text, std::string_view section, std::string_view key,
                bool nocase) {
  std::string header = "[" + std::string(section) + "]";
  size_t pos = 0;
  std::string_view line;
  int number = 0;
  bool in_section = false;
  while (!in_section && next_line(text, pos, line, number))
    in_section = same_text(line, header, nocase);
  Lookup result;
  // The body ends at the first empty line; the next header does not end it.
  while (in_section && next_line(text, pos, line, number) && !line.empty()) {
    if (!starts_with_key(line, key, nocase)) continue;
    result.line = line;
    result.number = number;
    size_t eq = line.rfind('=');
    if (eq == std::string_view::npos) {
      result.found = Found::no_value;
    } else {
      result.found = Found::value;
      result.value = line.substr(eq + 1);
    }
    break;
  }
  return result;
}

int leading_digits(std::string_view value, int limit) {
  long number = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    number = number * 10 + (c - '0');
    if (number > limit) return limit;
  }
  return static_cast<int>(number);
}

std::string file_path(std::string_view dir, std::string_view file_name) {
  return std::string(dir) + std::string(file_name);
}

}  // namespace

Profile read_profile(std::string_view path) {
  Profile profile;
  platform::TextFile* file = platform::text_open(path, "r");
  if (!file) return profile;
  profile.opened = true;
  // Nothing after the end byte is ever read, so the reading stops there.
  for (int c = platform::text_getc(file); c >= 0 && c != end_byte; c = platform::text_getc(file))
    profile.text += static_cast<char>(c);
  // A failed read ends the text early; a lookup in it could answer a default for a key
  // that the rest of the file holds.
  profile.readable = platform::text_close(file) == 0;
  if (!profile.readable) profile.text.clear();
  return profile;
}

std::optional<std::string> profile_string(const Profile& profile, std::string_view section,
                                          std::string_view key, std::string_view default_text) {
  if (!profile.readable) return std::nullopt;
  Lookup found = find_key(profile.text, section, key, true);
  return std::string(found.found == Found::value ? found.value : default_text);
}

std::optional<int> profile_int(const Profile& profile, std::string_view section,
                               std::string_view key, int default_value, int limit) {
  if (!profile.readable) return std::nullopt;
  Lookup found = find_key(profile.text, section, key, false);
  if (found.found != Found::value || found.value.empty()) return default_value;
  return leading_digits(found.value, limit);
}

std::optional<ProfileLine> profile_line(const Profile& profile, std::string_view section,
                                        std::string_view key, bool nocase) {
  if (!profile.readable) return std::nullopt;
  Lookup found = find_key(profile.text, section, key, nocase);
  if (found.found == Found::missing) return std::nullopt;
  return ProfileLine{found.number, std::string(found.line)};
}

int read_profile_line(platform::TextFile* file, std::string& line) {
  line.clear();
  while (true) {
    int c = platform::text_getc(file);
    if (c == '\n') return 1;
    if (c < 0 || c == end_byte) return 0;
    line += static_cast<char>(c);
  }
}

int read_profile_string(std::string_view dir, std::string_view section, std::string_view key,
                        std::string_view default_text, std::string& dest,
                        std::string_view file_name) {
  std::optional<std::string> value =
      profile_string(read_profile(file_path(dir, file_name)), section, key, default_text);
  if (!value) return 0;
  dest = std::move(*value);
  return static_cast<int>(dest.size());
}

int read_profile_int(std::string_view dir, std::string_view section, std::string_view key,
                     int default_value, std::string_view file_name) {
  return profile_int(read_profile(file_path(dir, file_name)), section, key, default_value)
      .value_or(0);
}

}  // namespace kelpo::config
