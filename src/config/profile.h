// The profile file reader: section, key and value lookups in an ini file in the program's
// directory. Every lookup opens the file anew, reads it from its first line and closes it.
//
// Lines end at LF (a CR is dropped by the text file, a Control-Z or a byte 0xFF ends the
// file); text after the last LF is no line. A section header is exactly "[name]"; its body
// runs to the first empty line. A key line is a body line whose first characters equal the
// key; its value is the text after its last "=". Values and lines are taken whole.
#pragma once

#include <string>
#include <string_view>

#include "platform/text_file.h"

namespace kelpo::config {

// Reads one line into `line` (without its LF). Returns 1 for a line, 0 when the end of the
// file or a byte 0xFF comes before the next LF.
int read_profile_line(platform::TextFile* file, std::string& line);

// String lookup; section and key compared without regard to case (a to z). Fills `dest`
// with the value, or with `default_text` when not found (also for a key line without "="),
// and returns its length; returns 0 and leaves `dest` as it was when the file cannot be
// opened. `dir` is the program's directory in DOS form, ending in a backslash.
int read_profile_string(std::string_view dir, std::string_view section, std::string_view key,
                        std::string_view default_text, std::string& dest,
                        std::string_view file_name);

// Integer lookup; section and key compared exactly. The leading decimal digits of the
// value (none gives 0; above 32767 gives 32767); the default when the key is not found, has
// no "=" or an empty value; 0 when the file cannot be opened.
int read_profile_int(std::string_view dir, std::string_view section, std::string_view key,
                     int default_value, std::string_view file_name);

}  // namespace kelpo::config
