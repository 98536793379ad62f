// Fuzzes the profile file reader on arbitrary kelpo.ini contents.
//
// Input: byte 0 chooses the lookup (bit 0: integer lookup), byte 1 the length of the section
// name, byte 2 the length of the key (each modulo 17), then the section name, the key, and
// the rest is the file. The file is written to a directory made once per process, so each
// lookup opens and reads it as KELPO does beside its executable.
//
// Besides "no fault", each input is checked against properties that hold for any file:
// a key that does not occur in the file gives the default; a value found is a piece of the
// file; the lines read are the file's lines; and the answer equals the lookup rules of the
// reader (header exactly "[name]", body to the first empty line, first key line, text after
// the last "=") applied to the file by a plain second reading.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/profile.h"
#include "fuzz_support.h"
#include "platform/dos_path.h"
#include "platform/text_file.h"

namespace {

using kelpo::platform::dos_equal_nocase;

constexpr std::string_view ini_name = "kelpo.ini";
constexpr std::string_view string_default = "<default>";
constexpr int int_default = -1234;  // no digit run can give a negative number

struct Paths {
  std::string host_file;
  std::string dos_dir;  // ends in a backslash, as the run state's program directory
  std::string dos_file;
};

const Paths& paths() {
  static const Paths p = [] {
    std::string dir = kelpo::fuzz::make_process_temp_dir("profile");
    Paths made;
    made.host_file = dir + "/" + std::string(ini_name);
    made.dos_dir = kelpo::platform::host_path_to_dos(dir) + "\\";
    made.dos_file = made.dos_dir + std::string(ini_name);
    return made;
  }();
  return p;
}

void write_file(const std::string& path, std::string_view bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  FUZZ_REQUIRE(f != nullptr);
  FUZZ_REQUIRE(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
  FUZZ_REQUIRE(std::fclose(f) == 0);
}

// What a text-mode reader sees: CR bytes dropped, nothing after a Control-Z.
std::string text_mode_bytes(std::string_view raw) {
  std::string out;
  for (char c : raw) {
    if (c == '\x1A') break;
    if (c != '\r') out += c;
  }
  return out;
}

// The lines of the file as the reader takes them: complete lines only (up to an LF), and
// none from the line that holds a byte 0xFF onwards.
std::vector<std::string> expected_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (true) {
    size_t lf = text.find('\n', start);
    size_t ff = text.find('\xFF', start);
    if (lf == std::string_view::npos || (ff != std::string_view::npos && ff < lf)) break;
    lines.emplace_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  return lines;
}

// A line as the zero-terminated buffer holds it.
std::string_view c_text(const std::string& line) { return std::string_view(line.c_str()); }

bool same(std::string_view a, std::string_view b, bool nocase) {
  return nocase ? dos_equal_nocase(a, b) : a == b;
}

bool contains_nocase(std::string_view hay, std::string_view needle) {
  if (needle.size() > hay.size()) return false;
  for (size_t i = 0; i + needle.size() <= hay.size(); ++i)
    if (dos_equal_nocase(hay.substr(i, needle.size()), needle)) return true;
  return false;
}

// The key line the lookup rules select, if any.
std::optional<std::string> model_key_line(const std::vector<std::string>& lines,
                                          std::string_view section, std::string_view key,
                                          bool nocase) {
  std::string header = "[" + std::string(section) + "]";
  size_t i = 0;
  while (i < lines.size() && !same(c_text(lines[i]), header, nocase)) ++i;
  if (i == lines.size()) return std::nullopt;
  for (++i; i < lines.size() && !c_text(lines[i]).empty(); ++i) {
    std::string_view text = c_text(lines[i]);
    if (text.size() >= key.size() && same(text.substr(0, key.size()), key, nocase))
      return std::string(text);
  }
  return std::nullopt;
}

std::optional<std::string> value_of(const std::optional<std::string>& key_line) {
  if (!key_line) return std::nullopt;
  size_t eq = key_line->rfind('=');
  if (eq == std::string::npos) return std::nullopt;
  return key_line->substr(eq + 1);
}

int model_int(const std::optional<std::string>& value) {
  if (!value || value->empty()) return int_default;
  long n = 0;
  for (char c : *value) {
    if (c < '0' || c > '9') break;
    n = std::min(n * 10 + (c - '0'), 32767L);
  }
  return static_cast<int>(n);
}

void check_lines(std::string_view text) {
  kelpo::platform::TextFile* file = kelpo::platform::text_open(paths().dos_file, "r");
  FUZZ_REQUIRE(file != nullptr);
  std::vector<std::string> read;
  std::string line;
  while (kelpo::config::read_profile_line(file, line)) {
    FUZZ_REQUIRE(line.find('\n') == std::string::npos);
    read.push_back(line);
    FUZZ_REQUIRE(read.size() <= text.size());  // every line ends with a byte of its own
  }
  kelpo::platform::text_close(file);
  FUZZ_REQUIRE(read == expected_lines(text));
}

void check_string_lookup(std::string_view text, const std::vector<std::string>& lines,
                         std::string_view section, std::string_view key) {
  std::string dest = "untouched";
  int n = kelpo::config::read_profile_string(paths().dos_dir, section, key, string_default,
                                             dest, ini_name);
  FUZZ_REQUIRE(n == static_cast<int>(dest.size()));
  if (!contains_nocase(text, key) || !contains_nocase(text, "[" + std::string(section) + "]"))
    FUZZ_REQUIRE(dest == string_default);
  if (dest != string_default) {
    FUZZ_REQUIRE(text.find(dest) != std::string_view::npos);
    FUZZ_REQUIRE(dest.find_first_of(std::string_view("=\n\0", 3)) == std::string::npos);
  }
  std::optional<std::string> value = value_of(model_key_line(lines, section, key, true));
  FUZZ_REQUIRE(dest == value.value_or(std::string(string_default)));
}

void check_int_lookup(std::string_view text, const std::vector<std::string>& lines,
                      std::string_view section, std::string_view key) {
  int n = kelpo::config::read_profile_int(paths().dos_dir, section, key, int_default,
                                          ini_name);
  if (text.find(key) == std::string_view::npos ||
      text.find("[" + std::string(section) + "]") == std::string_view::npos)
    FUZZ_REQUIRE(n == int_default);
  FUZZ_REQUIRE(n == int_default || (n >= 0 && n <= 32767));
  FUZZ_REQUIRE(n == model_int(value_of(model_key_line(lines, section, key, false))));
}

// Section and key names come from KELPO's own zero-terminated texts: they hold no NUL.
std::string name_from(std::string_view bytes) {
  std::string out(bytes);
  out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A lookup in a directory without the file changes nothing and gives 0.
  std::string dest = "kept";
  std::string missing_dir = paths().dos_dir + "absent\\";
  FUZZ_REQUIRE(kelpo::config::read_profile_string(missing_dir, "KELPO", "scanner", "d", dest,
                                                  ini_name) == 0);
  FUZZ_REQUIRE(dest == "kept");
  FUZZ_REQUIRE(kelpo::config::read_profile_int(missing_dir, "KELPO", "append", 5, ini_name) ==
               0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = kelpo::fuzz::as_bytes(data, size);
  if (input.size() < 3) return 0;
  bool int_lookup = input[0] & 1;
  size_t section_len = static_cast<unsigned char>(input[1]) % 17;
  size_t key_len = static_cast<unsigned char>(input[2]) % 17;
  input.remove_prefix(3);
  std::string section = name_from(input.substr(0, section_len));
  input.remove_prefix(std::min(section_len, input.size()));
  std::string key = name_from(input.substr(0, key_len));
  input.remove_prefix(std::min(key_len, input.size()));

  write_file(paths().host_file, input);
  std::string text = text_mode_bytes(input);
  std::vector<std::string> lines = expected_lines(text);
  check_lines(text);
  if (int_lookup)
    check_int_lookup(text, lines, section, key);
  else
    check_string_lookup(text, lines, section, key);
  return 0;
}
