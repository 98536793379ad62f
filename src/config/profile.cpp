#include "config/profile.h"

#include "platform/dos_path.h"

namespace kelpo::config {

namespace {

constexpr int int_limit = 32767;  // the largest value of DOS's 16-bit result

// The stream's end of file reaches the reader as the byte 0xFF, as on DOS where getc's EOF
// was stored in a char: a real 0xFF byte therefore ends the reading too.
constexpr int end_byte = 0xFF;

// The line as the zero-terminated line buffer holds it: a NUL byte read from the file ends
// its text there.
std::string_view as_text(const std::string& line) {
  return std::string_view(line.c_str());
}

bool same_text(std::string_view a, std::string_view b, bool nocase) {
  return nocase ? platform::dos_equal_nocase(a, b) : a == b;
}

bool starts_with_key(std::string_view line, std::string_view key, bool nocase) {
  return line.size() >= key.size() && same_text(line.substr(0, key.size()), key, nocase);
}

// unreadable: a read of the file failed, so that its end came early and no answer can be
// trusted; the lookup then answers as for a file that cannot be opened.
enum class Found { missing, no_value, value, unreadable };

struct Lookup {
  Found found = Found::missing;
  std::string value;  // the text after the last "=" when found is Found::value
};

// Looks a key up in the open file and closes it: missing when the section or the key is
// not there, no_value for a key line without any "=".
Lookup find_key(platform::TextFile* file, std::string_view section, std::string_view key,
                bool nocase) {
  std::string header = "[" + std::string(section) + "]";
  std::string line;
  bool in_section = false;
  while (!in_section && read_profile_line(file, line))
    in_section = same_text(as_text(line), header, nocase);
  Lookup result;
  // The body ends at the first empty line; the next header does not end it.
  while (in_section && read_profile_line(file, line) && !as_text(line).empty()) {
    std::string_view text = as_text(line);
    if (!starts_with_key(text, key, nocase)) continue;
    size_t eq = text.rfind('=');
    if (eq == std::string_view::npos) {
      result.found = Found::no_value;
    } else {
      result.found = Found::value;
      result.value = std::string(text.substr(eq + 1));
    }
    break;
  }
  if (platform::text_close(file) != 0) result.found = Found::unreadable;
  return result;
}

platform::TextFile* open_profile(std::string_view dir, std::string_view file_name) {
  std::string file_path = std::string(dir) + std::string(file_name);
  return platform::text_open(file_path, "r");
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
  platform::TextFile* file = open_profile(dir, file_name);
  if (!file) return 0;
  Lookup found = find_key(file, section, key, true);
  if (found.found == Found::unreadable) return 0;
  dest = found.found == Found::value ? found.value : std::string(default_text);
  return static_cast<int>(dest.size());
}

int read_profile_int(std::string_view dir, std::string_view section, std::string_view key,
                     int default_value, std::string_view file_name) {
  platform::TextFile* file = open_profile(dir, file_name);
  if (!file) return 0;
  Lookup found = find_key(file, section, key, false);
  if (found.found == Found::unreadable) return 0;
  if (found.found != Found::value || found.value.empty()) return default_value;
  return leading_digits(found.value);
}

}  // namespace kelpo::config
