/*
 * Pins down how an ini lookup picks its section, its key line and its value, down to single bytes.
 * The table cases write their content into a new directory, look one key up by directory and file
 * name, and use a default that marks an answer not taken from the file. Strings and integers have
 * separate tables because their rules differ, for example in letter case. Later tests read the
 * file once and put their lookups to the result of that reading, which needs the file no longer.
 * The last tests cover the text such a reading holds, a line reader on an open file, and the line
 * numbers reported for a key.
 */
#include "config/profile.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>
#include <string>

#include "support/temp_dir.h"

namespace kelpo::config {
namespace {

using test::TempDir;

// An ini file in a fresh directory, read through the lookups as KELPO reads kelpo.ini.
class Profile {
 public:
  // The file name written here must be the one str() and num() pass on, or their lookups would run
  // against a missing file.
  explicit Profile(std::string_view content) {
    test::write_file(tmp_.host("test.ini"), content);
  }
  // The lookups take a directory that already ends in its backslash, so it is added here.
  std::string dir() const { return test::dos(tmp_.path()) + "\\"; }

  // With the default "DEF" an expected "DEF" means that no value was found, while an expected ""
  // means a value that is present but empty.
  std::string str(std::string_view section, std::string_view key,
                  std::string_view def = "DEF") const {
    // Holds text that no case expects, so a lookup that wrote nothing shows up: it would leave
    // nine characters here beside a returned 0.
    std::string dest = "untouched";
    int n = read_profile_string(dir(), section, key, def, dest, "test.ini");
    // The return value is the length of what was stored, also when that is the default: 3 for
    // "DEF", 0 for an empty value.
    EXPECT_EQ(n, static_cast<int>(dest.size()));
    return dest;
  }
  // No case has 77 in its file, so a result of 77 can come from the default alone.
  int num(std::string_view section, std::string_view key, int def = 77) const {
    return read_profile_int(dir(), section, key, def, "test.ini");
  }

 private:
  TempDir tmp_;
};

using namespace std::string_literals;

// The content is a std::string because some cases hold NUL bytes. Those literals carry the s
// suffix; without it the text would end at its first NUL.
struct StringCase {
  // Becomes part of the test's name, so it must be unique within its table and keep to characters
  // that GoogleTest accepts.
  const char* name;
  std::string content;
  const char* section;
  const char* key;
  const char* expected;
};

class ProfileStringTest : public testing::TestWithParam<StringCase> {};

TEST_P(ProfileStringTest, Lookup) {
  const StringCase& c = GetParam();
  // The temporary Profile lives to the end of the full expression, so its file is still there
  // while str() reads it.
  EXPECT_EQ(Profile(c.content).str(c.section, c.key), c.expected);
}

// Must stay above long_line, which is built from it: globals of one source file are initialised in
// the order of their definitions.
const std::string long_value(10000, 'x');
const std::string long_line = "[KELPO]\nscanner=" + long_value + "\n";

// A key line needs only to begin with the key, so "scannerfoo=A" answers for "scanner". The value
// starts after the last equals sign: "scanner=C:\A=B\S.EXE" gives "B\S.EXE". A section's body ends
// at its first empty line and not at the next header, so a key under [Packer1] can answer for
// [KELPO]. A line counts only if a line feed ends it, and bytes 1A and FF end the file early. In
// new cases a hex escape must not be followed by a letter a to f or a digit, which it would
// swallow.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileStringTest,
    testing::Values(
        StringCase{"LfLines", "[KELPO]\nscanner=C:\\S.EXE\n", "KELPO", "scanner", "C:\\S.EXE"},
        StringCase{"CrLfLines", "[KELPO]\r\nscanner=C:\\S.EXE\r\n", "KELPO", "scanner",
                   "C:\\S.EXE"},
        StringCase{"HeaderCaseIgnored", "[kelpo]\nscanner=A\n", "KELPO", "scanner", "A"},
        StringCase{"KeyCaseIgnored", "[KELPO]\nSCANNER=A\n", "KELPO", "scanner", "A"},
        StringCase{"KeyIsPrefixOnly", "[KELPO]\nscannerfoo=A\n", "KELPO", "scanner", "A"},
        StringCase{"ValueAfterLastEquals", "[KELPO]\nscanner=C:\\A=B\\S.EXE\n", "KELPO",
                   "scanner", "B\\S.EXE"},
        StringCase{"BlankAfterEqualsKept", "[KELPO]\nscanner = C:\\S\n", "KELPO", "scanner",
                   " C:\\S"},
        StringCase{"EmptyValueIsEmpty", "[KELPO]\nscanner=\n", "KELPO", "scanner", ""},
        StringCase{"NoEqualsGivesDefault", "[KELPO]\nscanner C:\\S\n", "KELPO", "scanner",
                   "DEF"},
        StringCase{"HeaderWithTrailingBlankIsNone", "[KELPO] \nscanner=A\n", "KELPO",
                   "scanner", "DEF"},
        StringCase{"HeaderWithLeadingBlankIsNone", " [KELPO]\nscanner=A\n", "KELPO",
                   "scanner", "DEF"},
        StringCase{"SectionMissing", "[OTHER]\nscanner=A\n", "KELPO", "scanner", "DEF"},
        StringCase{"KeyMissing", "[KELPO]\ntmpdir=A\n", "KELPO", "scanner", "DEF"},
        StringCase{"KeyBeforeHeaderIgnored", "scanner=X\n[KELPO]\nscanner=A\n", "KELPO",
                   "scanner", "A"},
        StringCase{"FirstKeyLineAnswers", "[KELPO]\nscanner=A\nscanner=B\n", "KELPO",
                   "scanner", "A"},
        StringCase{"EmptyLineEndsBody", "[KELPO]\ntmpdir=T\n\nscanner=A\n", "KELPO",
                   "scanner", "DEF"},
        StringCase{"CrOnlyLineIsEmpty", "[KELPO]\ntmpdir=T\n\r\nscanner=A\n", "KELPO",
                   "scanner", "DEF"},
        StringCase{"BodyRunsIntoNextSection", "[KELPO]\ntmpdir=T\n[Packer1]\nscanner=A\n",
                   "KELPO", "scanner", "A"},
        StringCase{"SecondHeaderIsNoHeader",
                   "[KELPO]\ntmpdir=T\n\n[KELPO]\nscanner=A\n", "KELPO", "scanner", "DEF"},
        StringCase{"LastLineWithoutLfIsNoLine", "[Packer1]\nextension=.ZIP", "Packer1",
                   "extension", "DEF"},
        StringCase{"ControlZEndsFile", "[KELPO]\ntmpdir=T\n\x1Ascanner=A\n", "KELPO",
                   "scanner", "DEF"},
        StringCase{"ControlZInLineHidesIt", "[KELPO]\nscan\x1Aner=A\n", "KELPO", "scanner",
                   "DEF"},
        StringCase{"ByteFFHidesLineAndRest", "[KELPO]\nscanner=A\xFF\ntmpdir=T\n", "KELPO",
                   "scanner", "DEF"},
        StringCase{"ByteFFHidesLaterLines", "[KELPO]\ntmpdir=T\xFF\nscanner=A\n", "KELPO",
                   "scanner", "DEF"},
        StringCase{"LineBeforeFFSeen", "[KELPO]\nscanner=A\n\xFFtmpdir=T\n", "KELPO",
                   "scanner", "A"},
        StringCase{"NulEndsLineText", "[KELPO]\nscanner=A\0=B\n"s, "KELPO", "scanner",
                   "A"},
        StringCase{"NonAsciiValueKept", "[KELPO]\nscanner=C:\\\xC3\xA9t\xE9\n", "KELPO",
                   "scanner", "C:\\\xC3\xA9t\xE9"},
        StringCase{"PercentValueKept", "[KELPO]\nscanner=C:\\%s%d\n", "KELPO", "scanner",
                   "C:\\%s%d"},
        StringCase{"EmptyFile", "", "KELPO", "scanner", "DEF"},
        StringCase{"BinaryFile", "\x01\x02\x80\n\x7F[KELPO\x00]\n"s, "KELPO", "scanner",
                   "DEF"}),
    [](const testing::TestParamInfo<StringCase>& info) { return info.param.name; });

// The value must come back with all of its 10000 characters, not cut to the size of a buffer.
TEST(ProfileString, LongValueTakenWhole) {
  Profile p(long_line);
  EXPECT_EQ(p.str("KELPO", "scanner"), long_value);
}

// A line of more than 10000 characters is still one line of the body: it neither ends the body nor
// hides the key line after it.
TEST(ProfileString, LongLinesBeforeTheKeyArePassedOver) {
  Profile p("[KELPO]\ncomment " + long_value + "\nscanner=A\n");
  EXPECT_EQ(p.str("KELPO", "scanner"), "A");
}

// Cut at its NUL, the first line is empty, but an empty line ends a body only once the header has
// been found.
TEST(ProfileString, NulInsideFileBeforeHeader) {
  // A NUL line before the header is not taken for anything.
  Profile p("\0\n[KELPO]\nscanner=A\n"s);
  EXPECT_EQ(p.str("KELPO", "scanner"), "A");
}

// A missing file is not treated like a missing key: the default is not stored, and the destination
// keeps what it held.
TEST(ProfileString, MissingFileLeavesDestinationAndReturnsZero) {
  TempDir tmp;
  std::string dest = "untouched";
  EXPECT_EQ(read_profile_string(test::dos(tmp.path()) + "\\", "KELPO", "scanner", "DEF", dest,
                                "none.ini"),
            0);
  // The returned 0 could also be the length of an empty value, so the untouched destination is
  // what tells the two apart.
  EXPECT_EQ(dest, "untouched");
}

// On Linux a directory can be opened for reading and fails only when read, so this is a different
// path from a missing file. Both lookups must still answer as they do for a missing file.
TEST(ProfileString, DirectoryOfThatNameCannotBeOpened) {
  TempDir tmp;
  test::make_dirs(tmp.host("test.ini"));
  std::string dest = "untouched";
  EXPECT_EQ(read_profile_string(test::dos(tmp.path()) + "\\", "KELPO", "scanner", "DEF", dest,
                                "test.ini"),
            0);
  EXPECT_EQ(dest, "untouched");
  // The result is 0 although the default passed is 5.
  EXPECT_EQ(read_profile_int(test::dos(tmp.path()) + "\\", "KELPO", "memscan", 5, "test.ini"),
            0);
}

struct IntCase {
  const char* name;
  std::string content;
  int expected;  // with the default 77
};

class ProfileIntTest : public testing::TestWithParam<IntCase> {};

TEST_P(ProfileIntTest, Lookup) {
  const IntCase& c = GetParam();
  EXPECT_EQ(Profile(c.content).num("KELPO", "memscan"), c.expected);
}

// The number is the run of digits directly after the equals sign: "12 (on)" gives 12, while " 1",
// "-1" and "yes" start with no digit and give 0. The default is kept for a missing line, a missing
// equals sign or an empty value. Results stop at 32767, so 32768 gives 32767, and so does a number
// too long for 64 bits. Header and key must match in case here, unlike in the string lookup.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProfileIntTest,
    testing::Values(IntCase{"Zero", "[KELPO]\nmemscan=0\n", 0},
                    IntCase{"One", "[KELPO]\nmemscan=1\n", 1},
                    IntCase{"LeadingZeros", "[KELPO]\nmemscan=007\n", 7},
                    IntCase{"DigitsThenText", "[KELPO]\nmemscan=12 (on)\n", 12},
                    IntCase{"EmptyValueGivesDefault", "[KELPO]\nmemscan=\n", 77},
                    IntCase{"NoEqualsGivesDefault", "[KELPO]\nmemscan 0\n", 77},
                    IntCase{"LeadingBlankGivesZero", "[KELPO]\nmemscan= 1\n", 0},
                    IntCase{"SignGivesZero", "[KELPO]\nmemscan=-1\n", 0},
                    IntCase{"WordGivesZero", "[KELPO]\nmemscan=yes\n", 0},
                    IntCase{"LargestValue", "[KELPO]\nmemscan=32767\n", 32767},
                    IntCase{"AboveLimitGivesLimit", "[KELPO]\nmemscan=32768\n", 32767},
                    IntCase{"ManyDigitsGiveLimit",
                            "[KELPO]\nmemscan=99999999999999999999999\n", 32767},
                    IntCase{"HeaderCaseCounts", "[kelpo]\nmemscan=0\n", 77},
                    IntCase{"KeyCaseCounts", "[KELPO]\nMemscan=0\n", 77},
                    IntCase{"KeyIsPrefixOnly", "[KELPO]\nmemscanner=3\n", 3},
                    IntCase{"BodyRunsIntoNextSection",
                            "[KELPO]\nappend=1\n[Packer1]\nmemscan=0\n", 0},
                    IntCase{"EmptyLineEndsBody", "[KELPO]\nappend=1\n\nmemscan=0\n", 77},
                    IntCase{"SectionMissing", "[Packer1]\nmemscan=0\n", 77},
                    IntCase{"LastLineWithoutLf", "[KELPO]\nmemscan=0", 77}),
    [](const testing::TestParamInfo<IntCase>& info) { return info.param.name; });

// A caller that relies on its default gets 0 instead when there is no file; the default covers a
// missing key or section in a file that can be read.
TEST(ProfileInt, MissingFileGivesZeroNotDefault) {
  TempDir tmp;
  EXPECT_EQ(read_profile_int(test::dos(tmp.path()) + "\\", "KELPO", "memscan", 5, "none.ini"),
            0);
}

// One header written "[kelpo]" is found by the string lookup and missed by the integer lookup,
// which then gives 77 and not the 0 in the file.
TEST(ProfileInt, StringAndIntLookupsDifferInCase) {
  Profile p("[kelpo]\nscanner=A\nmemscan=0\n");
  EXPECT_EQ(p.str("KELPO", "scanner"), "A");
  EXPECT_EQ(p.num("KELPO", "memscan"), 77);
}

// One reading answers every lookup made from it: a change to the file, or its removal,
// after the reading changes no answer, and a new reading of the changed file is a reading
// of its own.
TEST(ProfileReading, LookupsAnswerFromTheirOwnReading) {
  TempDir tmp;
  std::string path = test::dos(tmp.host("k.ini"));
  test::write_file(tmp.host("k.ini"), "[KELPO]\nscanner=A\nmemscan=3\n\n[Packer1]\npacker=P\n\n");
  // The qualified name is needed: plain Profile would mean the helper class at the top of this
  // file, not the type that read_profile returns.
  config::Profile first = read_profile(path);
  test::write_file(tmp.host("k.ini"), "[KELPO]\nscanner=B\nmemscan=4\n\n");
  config::Profile second = read_profile(path);
  // The test stops if the removal fails, since the third reading is meant to meet a missing file.
  ASSERT_EQ(::unlink(tmp.host("k.ini").c_str()), 0);
  config::Profile gone = read_profile(path);

  EXPECT_EQ(profile_string(first, "KELPO", "scanner", "DEF"), "A");
  EXPECT_EQ(profile_int(first, "KELPO", "memscan", 77), 3);
  // Section and key are both written in another case than in the file, and the string lookup still
  // finds them.
  EXPECT_EQ(profile_string(first, "packer1", "PACKER", "DEF"), "P");
  EXPECT_EQ(profile_string(second, "KELPO", "scanner", "DEF"), "B");
  EXPECT_EQ(profile_int(second, "KELPO", "memscan", 77), 4);
  // The second file has no such section but was readable, so the default is given, in contrast to
  // the reading of the removed file below.
  EXPECT_EQ(profile_string(second, "Packer1", "packer", "DEF"), "DEF");
  EXPECT_FALSE(gone.readable);
  // An unreadable file gives no value at all, so a caller can tell it from a default, which the 0
  // of read_profile_int does not allow.
  EXPECT_EQ(profile_string(gone, "KELPO", "scanner", "DEF"), std::nullopt);
  EXPECT_EQ(profile_int(gone, "KELPO", "memscan", 77), std::nullopt) << "no default, no 0";
}

// The text of a reading, which kelpo /check warns about line by line: the bytes the
// lookups see, the last line without its line feed included.
TEST(ProfileReading, TextIsWhatTheLookupsSee) {
  struct Case {
    const char* name;
    std::string content;
    std::string text;
  };
  // The carriage return is gone from the text, but a NUL stays in it. A byte FF cuts in the middle
  // of a line, leaving "scan" as the last text. An unfinished last line is part of the text
  // although a lookup does not take it as a line.
  for (const Case& c : {Case{"CrDropped", "[KELPO]\r\nscanner=A\r\n", "[KELPO]\nscanner=A\n"},
                        Case{"LastLineKept", "[KELPO]\nscanner=A", "[KELPO]\nscanner=A"},
                        Case{"ControlZEnds", "[KELPO]\n\x1Ascanner=A\n", "[KELPO]\n"},
                        Case{"ByteFFEnds", "[KELPO]\nscan\xFFner=A\n", "[KELPO]\nscan"},
                        Case{"NulKept", "[KELPO]\nscanner=A\0B\n"s, "[KELPO]\nscanner=A\0B\n"s},
                        Case{"Empty", "", ""}}) {
    TempDir tmp;
    test::write_file(tmp.host("k.ini"), c.content);
    config::Profile p = read_profile(test::dos(tmp.host("k.ini")));
    // This holds for the empty file too: empty text is not the same as a file that could not be
    // read.
    EXPECT_TRUE(p.readable) << c.name;
    EXPECT_EQ(p.text, c.text) << c.name;
  }
}

TEST(ProfileLine, ReadsLinesAndStopsAtTextAfterLastLf) {
  TempDir tmp;
  test::write_file(tmp.host("f.txt"), "one\r\n\ntwo\nrest");
  platform::TextFile* f = platform::text_open(test::dos(tmp.host("f.txt")), "r");
  // Ends the test here, because the reads below need an open file.
  ASSERT_NE(f, nullptr);
  std::string line;
  EXPECT_EQ(read_profile_line(f, line), 1);
  EXPECT_EQ(line, "one");
  EXPECT_EQ(read_profile_line(f, line), 1);
  // An empty line returns 1 with an empty string, so the return value, not the text, tells the end
  // of the lines.
  EXPECT_EQ(line, "");
  EXPECT_EQ(read_profile_line(f, line), 1);
  EXPECT_EQ(line, "two");
  // "rest" has no line feed after it, so it is not delivered as a line.
  EXPECT_EQ(read_profile_line(f, line), 0);
  platform::text_close(f);
}

}  // namespace
}  // namespace kelpo::config

namespace kelpo::config {
namespace {

// The line a lookup takes, for /check: numbered from 1 as the file's lines are, also
// after a line cut at a NUL byte, found by the same rules as the lookups (the first key
// line that begins with the key, the section's body up to its first empty line), and none
// where a lookup finds none.
TEST(ProfileLine, IsTheLineTheLookupTakes) {
  // Filled by hand without a file, so both flags have to be set before profile_line will answer.
  kelpo::config::Profile ini;
  ini.opened = ini.readable = true;
  ini.text =
      "[KELPO]\nscan\0ner=x\ntmpdir_old=/a\ntmpdir=/b\nVerdictExit=1\n\n[Packer1]\nparms -x\n"s;
  struct Row {
    const char* section;
    const char* key;
    bool nocase;
    int number;  // 0: not found
    const char* line;
  };
  const Row rows[] = {
      {"KELPO", "scan", true, 2, "scan"},        {"kelpo", "tmpdir", true, 3, "tmpdir_old=/a"},
      {"KELPO", "verdictexit", false, 0, ""},    {"KELPO", "verdictexit", true, 5, "VerdictExit=1"},
      {"Packer1", "parms", true, 8, "parms -x"}, {"KELPO", "append", true, 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.section) + " " + row.key);
    std::optional<ProfileLine> found = profile_line(ini, row.section, row.key, row.nocase);
    // Found and expected must agree before the number and text are compared; a row with number 0
    // has nothing further to check.
    ASSERT_EQ(found.has_value(), row.number != 0);
    if (!found) continue;
    EXPECT_EQ(found->number, row.number);
    EXPECT_EQ(found->line, row.line);
  }
  // The text is still in place, so it is the flag alone that makes the lookup find nothing.
  ini.readable = false;
  EXPECT_FALSE(profile_line(ini, "KELPO", "tmpdir", true));
}

}  // namespace
}  // namespace kelpo::config
