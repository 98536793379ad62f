// The profile file reader: section, key and value lookups in an ini file in the program's
// directory. The file is read once into a Profile, and every lookup of a run answers from
// that reading: the lookups of one run all see the same bytes, and the file is opened once.
//
// Lines end at LF (a CR is dropped by the text file, a Control-Z or a byte 0xFF ends the
// file); text after the last LF is no line. A section header is exactly "[name]"; its body
// runs to the first empty line. A key line is a body line whose first characters equal the
// key; its value is the text after its last "=". Values and lines are taken whole.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/text_file.h"

namespace kelpo::config {

// One reading of a profile file. It holds no path and is kept by whoever reads the file,
// so a later reading of another file, or of the same file changed, is a reading of its own.
struct Profile {
  bool opened = false;  // the file could be opened
  // Opened, and read up to its end without a failed read. A reading cut short by a failed
  // read is no shorter file: nothing is answered from it.
  bool readable = false;
  // The file as the reader sees it: CR bytes dropped, ended at Control-Z or at the first
  // byte 0xFF. Empty when not readable.
  std::string text;
};

// Reads the file at a DOS path once.
Profile read_profile(std::string_view path);

// String lookup; section and key compared without regard to case (a to z). The value, or
// `default_text` when not found (also for a key line without "="); nullopt when the
// reading failed.
std::optional<std::string> profile_string(const Profile& profile, std::string_view section,
                                          std::string_view key, std::string_view default_text);

// The largest value of DOS's 16-bit result, where an integer lookup stops.
constexpr int profile_int_limit = 32767;

// Integer lookup; section and key compared exactly. The leading decimal digits of the
// value (none gives 0; above `limit` gives `limit`); the default when the key is not found,
// has no "=" or an empty value; nullopt when the reading failed.
std::optional<int> profile_int(const Profile& profile, std::string_view section,
                               std::string_view key, int default_value,
                               int limit = profile_int_limit);

// The key line that a lookup takes: profile_string's with `nocase`, profile_int's
// without. Its number in the file (from 1) and its text as the lookup reads it; nullopt
// when the key is not found or the reading failed. For kelpo /check, which shows how a
// line is read.
struct ProfileLine {
  int number = 0;
  std::string line;
};
std::optional<ProfileLine> profile_line(const Profile& profile, std::string_view section,
                                        std::string_view key, bool nocase);

// Reads one line into `line` (without its LF). Returns 1 for a line, 0 when the end of the
// file or a byte 0xFF comes before the next LF.
int read_profile_line(platform::TextFile* file, std::string& line);

// A single lookup that reads the file for itself. Fills `dest` with the value of
// profile_string and returns its length; returns 0 and leaves `dest` as it was when the
// file cannot be opened or read. `dir` is the program's directory in DOS form, ending in a
// backslash.
int read_profile_string(std::string_view dir, std::string_view section, std::string_view key,
                        std::string_view default_text, std::string& dest,
                        std::string_view file_name);

// A single integer lookup that reads the file for itself: profile_int, or 0 when the file
// cannot be opened or read.
int read_profile_int(std::string_view dir, std::string_view section, std::string_view key,
                     int default_value, std::string_view file_name);

}  // namespace kelpo::config
