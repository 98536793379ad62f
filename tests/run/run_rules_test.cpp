/*
 * Tests the rules that a run applies to its command line, its clock readings, its archive paths
 * and its messages. Most are functions of their arguments alone and are checked with tables; the
 * option tests also make files and directories, because what a word means can depend on what
 * exists. A split run is followed in steps: part_of_option reads the word into a core::Part, and
 * core::in_part decides by that part whether a path belongs to it.
 */
#include <gtest/gtest.h>

#include "run/checks.h"
#include "core/format.h"
#include "core/part.h"
#include "run/options.h"
#include "run/runtime.h"
#include "support/temp_dir.h"

namespace kelpo::run {
namespace {

struct RuntimeCase {
  const char* name;
  // Hour, minute, second and hundredths, in this order.
  platform::DosTime start, end;
  int minutes, seconds;
};

class RuntimeTest : public testing::TestWithParam<RuntimeCase> {};

TEST_P(RuntimeTest, MinutesAndSeconds) {
  const RuntimeCase& c = GetParam();
  Runtime r = runtime_between(c.start, c.end);
  EXPECT_EQ(r.minutes, c.minutes);
  EXPECT_EQ(r.seconds, c.seconds);
}

// An end earlier than the start lies on the next day: 22:00 to 1:30 is 90 - 1320 + 1440 = 210
// minutes. Equal readings give 0, not a whole day. The hundredths count before the cut to seconds:
// from 0.60 to 1.50 are 90 hundredths, so 0 seconds, where subtracting the seconds fields would
// give 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuntimeTest,
    testing::Values(
        RuntimeCase{"SameReading", {9, 5, 0, 0}, {9, 5, 0, 0}, 0, 0},
        RuntimeCase{"AcrossTheHour", {10, 59, 50, 0}, {11, 0, 10, 0}, 0, 20},
        RuntimeCase{"HundredthsTruncated", {10, 0, 0, 60}, {10, 0, 1, 50}, 0, 0},
        RuntimeCase{"MinutesNotReducedModulo60", {8, 0, 0, 0}, {9, 15, 10, 50}, 75, 10},
        RuntimeCase{"AcrossMidnight", {23, 59, 50, 0}, {0, 0, 10, 0}, 0, 20},
        RuntimeCase{"AcrossMidnightLong", {22, 0, 0, 0}, {1, 30, 0, 0}, 210, 0},
        RuntimeCase{"WholeDayLessOneHundredth", {0, 0, 0, 1}, {0, 0, 0, 0}, 1439, 59}),
    [](const testing::TestParamInfo<RuntimeCase>& info) { return info.param.name; });

TEST(Runtime, HundredthsSinceMidnight) {
  EXPECT_EQ(hundredths_since_midnight({0, 0, 0, 0}), 0);
  EXPECT_EQ(hundredths_since_midnight({1, 2, 3, 4}), ((1 * 60 + 2) * 60 + 3) * 100 + 4);
  // The last reading of a day, one less than 24 * 60 * 60 * 100 = 8640000.
  EXPECT_EQ(hundredths_since_midnight({23, 59, 59, 99}), 8639999);
}

struct CountCase {
  const char* name;
  int arg_count;
  bool all, list;
  bool too_few;
  bool part = false;  // a /part option among the arguments
};

class CountRuleTest : public testing::TestWithParam<CountCase> {};

// The expected values follow one rule: arg_count less one for each flag that is set must leave at
// least 2, the program name and one more. With /all, /list and /part, 4 - 3 = 1 is too few and 5 -
// 3 = 2 is enough. A flag takes off only one, however often its option was given: 3 - 1 = 2 in
// AllGivenTwice.
TEST_P(CountRuleTest, Holds) {
  const CountCase& c = GetParam();
  EXPECT_EQ(too_few_arguments(c.arg_count, c.all, c.list, c.part), c.too_few);
}

// arg_count counts the program name.
INSTANTIATE_TEST_SUITE_P(
    Cases, CountRuleTest,
    testing::Values(CountCase{"ProgramAlone", 1, false, false, true},
                    CountCase{"OneArgument", 2, false, false, false},
                    CountCase{"AllAlone", 2, true, false, true},
                    CountCase{"AllAndDirectory", 3, true, false, false},
                    CountCase{"ListAlone", 2, false, true, true},
                    CountCase{"ListAndDirectory", 3, false, true, false},
                    CountCase{"AllAndListAlone", 3, true, true, true},
                    CountCase{"AllListAndDirectory", 4, true, true, false},
                    CountCase{"AllGivenTwice", 3, true, false, false},
                    CountCase{"PartAlone", 2, false, false, true, true},
                    CountCase{"PartAndDirectory", 3, false, false, false, true},
                    CountCase{"AllListPartAlone", 4, true, true, true, true},
                    CountCase{"AllListPartAndDirectory", 5, true, true, false, true}),
    [](const testing::TestParamInfo<CountCase>& info) { return info.param.name; });

TEST(Options, RecognisedWithoutRegardToCase) {
  EXPECT_TRUE(is_all_option("/All"));
  EXPECT_TRUE(is_all_option("/ALL"));
  // The whole word must match; a beginning of it does not do.
  EXPECT_FALSE(is_all_option("/al"));
  EXPECT_FALSE(is_all_option("-all"));
  EXPECT_TRUE(is_list_option("/LIST"));
  EXPECT_TRUE(is_help_option("/?"));
  EXPECT_TRUE(is_help_option("/HELP"));
  EXPECT_FALSE(is_help_option("/h"));
}

TEST(Options, ArchiveByExtensionUnlessASearchableDirectory) {
  test::TempDir tmp;
  // The name ends in an extension, so only the directory's existence can make the answer false.
  test::make_dirs(tmp.host("project.git"));
  test::write_file(tmp.host("a.7z"), "x");
  struct Case {
    std::string arg;
    bool archive;
  } cases[] = {
      {"GAMES.ZIP", true},
      {".ZIP", true},
      {"a.7z", true},                       // extensions of any length
      {"x.tar.gz", true},
      {"C:\\NO\\SUCH\\DIR.OLD", true},      // not a directory: taken for an archive
      {test::dos(tmp.host("a.7z")), true},
      {test::dos(tmp.host("project.git")), false},  // a directory is searched
      {test::dos(tmp.host("PROJECT.GIT")), false},  // found without regard to case
      {test::dos(tmp.host("project.git")) + "\\", false},
      {"C:\\DATA", false},
      {"/x.zip", false},                    // an option, never an archive
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(names_archive(c.arg), c.archive) << c.arg;
}

TEST(Options, HostPathsTurnedToDosForm) {
  test::TempDir tmp;
  test::make_dirs(tmp.host("data"));
  std::string host = tmp.host("data");
  EXPECT_EQ(argument_in_dos_form(host), test::dos(host));
  // The second "/" is enough to make this a path; nothing of that name need exist.
  EXPECT_EQ(argument_in_dos_form("/no/such/dir"), "C:\\no\\such\\dir");
  // A root entry has no second "/": it is a path only because it exists.
  EXPECT_EQ(argument_in_dos_form("/tmp"), "C:\\tmp");
}

TEST(Options, OptionsAndDosFormsStayAsTheyAre) {
  // "/part:1/4" holds a second "/" as a host path does, and must still stay an option, as must the
  // malformed "/part:x/y/z". "/nosuchentry" has only one "/" and names nothing that exists, so it
  // is not taken for a path.
  for (const char* arg : {"/all", "/LIST", "/?", "/help", "/x", "/nosuchentry", "/*", "C:\\DATA",
                          "C:/data", "DATA", "GAMES.ZIP", "", "/part:1/4", "/PART:3/16", "/part:x/y/z"})
    EXPECT_EQ(argument_in_dos_form(arg), arg) << arg;
}

// Two questions are kept apart: is_part_option tells whether the word is meant as a part,
// part_of_option whether its numbers can be used. So "/part:5/4" is a part option that cannot be
// read, while "/partx:1/4" is none at all. Valid numbers keep 1 <= index <= count <= 32767, and a
// refused word leaves both at 0.
TEST(Options, PartOfASplitRun) {
  struct Case {
    const char* arg;
    bool is_part;
    bool read;
    int index, count;
  } cases[] = {
      {"/part:1/4", true, true, 1, 4},
      {"/PART:4/4", true, true, 4, 4},
      {"/Part:1/1", true, true, 1, 1},
      {"/part:32767/32767", true, true, 32767, 32767},
      {"/part:0/4", true, false, 0, 0},
      {"/part:5/4", true, false, 0, 0},
      {"/part:1/0", true, false, 0, 0},
      {"/part:x", true, false, 0, 0},
      {"/part:1/4x", true, false, 0, 0},
      {"/part:1/", true, false, 0, 0},
      {"/part:-1/4", true, false, 0, 0},
      {"/part:1/32768", true, false, 0, 0},
      {"/part:000001/4", true, false, 0, 0},  // more digits than any valid part has
      {"/part", true, false, 0, 0},
      {"/partx:1/4", false, false, 0, 0},     // another word: an unknown option
      {"/par:1/4", false, false, 0, 0},
  };
  for (const Case& c : cases) {
    // Made anew for every case, so that numbers read from an earlier word cannot stand in for this
    // one's.
    core::Part part;
    EXPECT_EQ(is_part_option(c.arg), c.is_part) << c.arg;
    EXPECT_EQ(part_of_option(c.arg, part), c.read) << c.arg;
    EXPECT_EQ(part.index, c.index) << c.arg;
    EXPECT_EQ(part.count, c.count) << c.arg;
  }
}

TEST(Part, EachPathInExactlyOnePart) {
  const std::vector<std::string> paths = {"a.zip", "sub/a.zip", "sub/b.zip", "x/y/z/c.7z",
                                          "A.ZIP", "odd\x01name.zip"};
  for (int count : {1, 2, 4, 7}) {
    for (const std::string& path : paths) {
      int parts = 0;
      // Parts are numbered from 1. Each true adds 1, so the sum is the number of runs that would
      // take the archive: 0 would mean that it is left out, 2 that it is handled twice.
      for (int index = 1; index <= count; ++index) parts += core::in_part({index, count}, path);
      EXPECT_EQ(parts, 1) << path << " in " << count << " parts";
    }
  }
  EXPECT_TRUE(core::in_part({}, "a.zip")) << "no split handles every archive";
  // The hash is fixed, so that runs built apart split alike (FNV-1a's published values).
  EXPECT_EQ(core::part_hash(""), 14695981039346656037ull);
  // The empty text shows only the starting value; one letter also puts the xor and multiply step
  // to the test.
  EXPECT_EQ(core::part_hash("a"), 0xaf63dc4c8601ec8cull);
}

TEST(Part, HostPathBelowTheSearchedDirectory) {
  // The directory and the separator after it are cut off, and the backslashes that remain become
  // slashes.
  EXPECT_EQ(core::host_path_below("C:\\DATA", "C:\\DATA\\sub\\a.zip"), "sub/a.zip");
  // Here the separator belongs to the directory, so nothing more may be cut: the result is
  // "a.zip", not ".zip".
  EXPECT_EQ(core::host_path_below("C:\\DATA\\", "C:\\DATA\\a.zip"), "a.zip");
  EXPECT_EQ(core::host_path_below("C:/data", "C:/data\\x\\b.zip"), "x/b.zip");
  // A name's private-use characters go back to the host's bytes.
  EXPECT_EQ(core::host_path_below("C:\\D", "C:\\D\\a\xef\x80\xaa" "b.zip"), "a*b.zip");
}

TEST(Format, ValuesAreNeverFormats) {
  // Only the format is searched for conversions. The value "C:\%d%s.ZIP" is put in as it stands,
  // so its %d does not use up the -1 meant for the Errorlevel.
  EXPECT_EQ(core::with_args("Unable to unpack:  %s  (Errorlevel: %d)\n", {"C:\\%d%s.ZIP", -1}),
            "Unable to unpack:  C:\\%d%s.ZIP  (Errorlevel: -1)\n");
  EXPECT_EQ(core::with_values("\nError: could not find %s", {"%s"}), "\nError: could not find %s");
}

TEST(Format, PaddedNumbers) {
  // %2d fills with a blank and %02d with a zero: 9 and 5 become " 9" and "05". The blank at the
  // start of the format comes on top, hence two blanks before the 9.
  EXPECT_EQ(core::with_args(" %2d:%02d\n\n", {9, 5}), "  9:05\n\n");
  EXPECT_EQ(core::with_args(" %2d:%02d\n\n", {14, 7}), " 14:07\n\n");
  EXPECT_EQ(core::with_args("%d.%d.%d", {5, 3, 1995}), "5.3.1995");
}

}  // namespace
}  // namespace kelpo::run
