// kelpo-clamav.ini read once answers every lookup as KELPO's single lookups, each of which
// reads the file for itself, answer it: both read the same files here and are compared.
#include <gtest/gtest.h>

#include "config/profile.h"
#include "ini_file.h"
#include "support/temp_dir.h"

namespace kelpo::clamav {
namespace {

using namespace std::string_literals;

// The text is a std::string and not a C string, because one case has NUL bytes inside it.
struct IniCase {
  const char* name;
  std::string text;
};

// Mind the hex escapes when changing a text: "\xff" ends because "t" is no hex digit; a key that
// began with a letter from a to f would be swallowed into the escape.
const IniCase ini_cases[] = {
    {"plain", "[CLAMAV]\nengine=clamd\ntimeout=5\noptions=-m --allmatch\n"},
    {"header_in_other_case", "[clamav]\nEngine=clamd\ntimeout=5\n"},
    {"crlf_lines", "[CLAMAV]\r\nengine=clamd\r\ntimeout=7\r\n"},
    {"first_key_line_counts", "[CLAMAV]\nengine=clamd\nengine=clamscan\ntimeout=3\ntimeout=9\n"},
    {"key_is_a_prefix_of_the_line", "[CLAMAV]\ntimeoutx=12\nenginename=a=b\n"},
    {"value_after_the_last_equals", "[CLAMAV]\noptions=a=b=c\ntimeout=1=2\n"},
    {"key_line_without_equals", "[CLAMAV]\nengine clamd\ntimeout 4\noptions=x\n"},
    {"body_ends_at_an_empty_line", "[CLAMAV]\nengine=clamd\n\ntimeout=8\n"},
    {"next_header_does_not_end_it", "[CLAMAV]\n[OTHER]\ntimeout=8\nengine=clamd\n"},
    {"section_missing", "[OTHER]\nengine=clamd\ntimeout=8\n"},
    {"last_line_without_lf", "[CLAMAV]\nengine=clamd\ntimeout=6"},
    {"control_z_ends_the_file", "[CLAMAV]\nengine=clamd\n\x1atimeout=6\n"},
    {"byte_ff_ends_the_file", "[CLAMAV]\nengine=clamd\n\xfftimeout=6\n"},
    {"nul_ends_a_line", "[CLAMAV]\nengine=cl\0amd\ntimeout=6\0 7\n"s},
    {"numbers_past_the_limit_or_none", "[CLAMAV]\ntimeout=99999\nmaxworkmb=abc\n"},
    {"empty_values", "[CLAMAV]\nengine=\ntimeout=\n"},
    {"empty_file", ""},
};

TEST(IniFile, AnswersAsTheProfileReader) {
  const char* keys[] = {"engine", "timeout", "options", "maxworkmb", "missing"};
  for (const IniCase& c : ini_cases) {
    SCOPED_TRACE(c.name);
    kelpo::test::TempDir dir;
    kelpo::test::write_file(dir.host("k.ini"), c.text);
    std::string dos_dir = kelpo::test::dos(dir.path()) + "\\";
    IniFile ini(dos_dir + "k.ini");
    // Asserted first: with an unread file every lookup would give its default, and the comparisons
    // could agree without proving anything.
    ASSERT_TRUE(ini.opened());
    for (const char* key : keys) {
      SCOPED_TRACE(key);
      std::string expected;
      // Nothing expected is written out by hand: KELPO's reader works it out from the same file,
      // so a case needs its text and no answers. Every key is asked both as text and as number,
      // whatever its value looks like, to compare the handling of values that are no numbers.
      config::read_profile_string(dos_dir, "CLAMAV", key, "", expected, "k.ini");
      EXPECT_EQ(ini.text("CLAMAV", key), expected);
      EXPECT_EQ(ini.number("CLAMAV", key, 600),
                config::read_profile_int(dos_dir, "CLAMAV", key, 600, "k.ini"));
    }
  }
}

TEST(IniFile, AMissingFileIsNotOpened) {
  kelpo::test::TempDir dir;
  IniFile ini(kelpo::test::dos(dir.path()) + "\\none.ini");
  EXPECT_FALSE(ini.opened());
  // A lookup stays allowed on a file that was not opened and gives the empty text.
  EXPECT_EQ(ini.text("CLAMAV", "engine"), "");
}

}  // namespace
}  // namespace kelpo::clamav
