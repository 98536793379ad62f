/*
 * Checks how the text of kelpo.ini ends up in core::Settings, and how a parms value is cut into
 * words. The word cases are a table run straight through split_parms; the other tests write an ini
 * text into a temporary program directory, run load_config there and compare the fields it filled
 * in. Faults are read from error_count, and the fields are compared after a fault too, which pins
 * how far the reading got before it stopped. Each test has its own fixture object, so no order
 * between tests is needed.
 */
#include "config/config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kelpo::config {
namespace {

using Parms = std::vector<std::string>;

// One row of the table. `name` becomes the last part of the test's name, so it must be unique
// among the rows and hold no blanks or punctuation.
struct SplitCase {
  const char* name;
  const char* raw;
  Parms parms;
};

class SplitParmsTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitParmsTest, Words) { EXPECT_EQ(split_parms(GetParam().raw), GetParam().parms); }

// Each single blank separates, so a text with n blanks gives n + 1 words: "-x  -y" has two blanks
// and gives three words, the middle one empty. By the same rule an empty value is one empty word,
// not an empty list.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitParmsTest,
    testing::Values(SplitCase{"TwoWords", "-o -d", {"-o", "-d"}},
                    SplitCase{"EmptyValue", "", {""}},
                    SplitCase{"TwoBlanks", "-x  -y", {"-x", "", "-y"}},
                    SplitCase{"TrailingBlank", "-o ", {"-o", ""}},
                    SplitCase{"LeadingBlank", " -o", {"", "-o"}},
                    SplitCase{"TabIsNoSeparator", "-o\t-d", {"-o\t-d"}},
                    SplitCase{"DefaultText", "not here", {"not", "here"}},
                    SplitCase{"ManyLongWords", "-a -b -c -d -e -f verylongparameter",
                              {"-a", "-b", "-c", "-d", "-e", "-f", "verylongparameter"}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

// load_config on a kelpo.ini written in a fresh program directory. Only outcomes that do
// not end the run are here; exit codes 8 and 9 are covered end to end.
class LoadConfig : public testing::Test {
 protected:
  // May be called several times in one test: the loops below rely on a later text taking the place
  // of the earlier one in the same directory.
  core::Settings load(std::string_view ini) {
    test::write_file(tmp_.host("kelpo.ini"), ini);
    return load_existing();
  }
  // Settings are built anew on every call, so nothing carries over from an earlier load. prog_dir
  // is given with its closing backslash.
  core::Settings load_existing() {
    core::Settings settings;
    settings.prog_dir = test::dos(tmp_.path()) + "\\";
    load_config(settings);
    return settings;
  }
  test::TempDir tmp_;
};

// A valid [KELPO] section that ends with a blank line, so that a packer section can be appended
// directly. By itself it still counts one fault, as it has no [Packer1].
constexpr const char* kelpo_section =
    "[KELPO]\nscanner=C:\\S\\SCAN.EXE\nappend=1\nmemscan=0\ntmpdir=c:\\temp\\scan\n\n";

// Without a file append is 1, while a file that is read but yields no append key gives 0, as the
// lower-case header test shows.
TEST_F(LoadConfig, MissingFileCountsOneFault) {
  core::Settings settings = load_existing();
  EXPECT_EQ(settings.error_count, 1);
  EXPECT_EQ(settings.packer_count, 0);
  EXPECT_EQ(settings.scanner_path, "");
  EXPECT_EQ(settings.append, 1);
  EXPECT_EQ(settings.memscan, 1);
}

TEST_F(LoadConfig, DirectoryNamedKelpoIniCountsOneFault) {
  test::make_dirs(tmp_.host("kelpo.ini"));
  core::Settings settings = load_existing();
  EXPECT_EQ(settings.error_count, 1);
  EXPECT_EQ(settings.scanner_path, "");
}

// The text does set tmpdir, yet it is expected empty: a missing scanner ends the reading before
// tmpdir is taken over.
TEST_F(LoadConfig, ScannerMissing) {
  core::Settings settings = load("[KELPO]\ntmpdir=C:\\T\\K\n\n[Packer1]\npacker=C:\\U\n");
  EXPECT_EQ(settings.error_count, 1);
  EXPECT_EQ(settings.scanner_path, "not here");
  EXPECT_EQ(settings.tmpdir, "");
}

// Neither text has a [Packer1], which would be a fault of its own; the count of 1 rather than 2
// shows that a bad tmpdir stops the reading before the packer table.
TEST_F(LoadConfig, TmpdirMissingOrDollar) {
  for (const char* ini : {"[KELPO]\nscanner=C:\\S\nappend=1\n", "[KELPO]\nscanner=C:\\S\ntmpdir=$TEMP\n"}) {
    core::Settings settings = load(ini);
    EXPECT_EQ(settings.error_count, 1) << ini;
    EXPECT_EQ(settings.packer_count, 0) << ini;
    EXPECT_TRUE(settings.tmpdir.starts_with("$")) << ini;
  }
}

TEST_F(LoadConfig, KelpoSectionAndTmpdirAsWritten) {
  core::Settings settings = load(std::string(kelpo_section) + "[Packer1]\npacker=C:\\U\n");
  EXPECT_EQ(settings.error_count, 0);
  EXPECT_EQ(settings.scanner_path, "C:\\S\\SCAN.EXE");
  EXPECT_EQ(settings.append, 1);
  EXPECT_EQ(settings.memscan, 0);
  EXPECT_EQ(settings.tmpdir, "c:\\temp\\scan");
}

// A scanner, packer or tmpdir value that begins with "/" is a host path on drive C:.
TEST_F(LoadConfig, HostPathValuesAreOnDriveC) {
  core::Settings settings = load(
      "[KELPO]\nscanner=/opt/kelpo/kelpo-clamav\ntmpdir=/var/tmp/Kelpo-Work\n\n"
      "[Packer1]\npacker=/opt/kelpo/kelpo-unpack\nparms=-x /y\nextension=.zip\n\n"
      "[Packer2]\npacker=C:/opt/u2\n");
  EXPECT_EQ(settings.error_count, 0);
  EXPECT_EQ(settings.scanner_path, "C:\\opt\\kelpo\\kelpo-clamav");
  EXPECT_EQ(settings.tmpdir, "C:\\var\\tmp\\Kelpo-Work");
  ASSERT_EQ(settings.packer_count, 2);
  EXPECT_EQ(settings.packers[0].packer_path, "C:\\opt\\kelpo\\kelpo-unpack");
  EXPECT_EQ(settings.packers[0].parms, (Parms{"-x", "/y"})) << "parms are no paths";
  EXPECT_EQ(settings.packers[1].packer_path, "C:/opt/u2") << "a DOS value stays as written";
}

// The budgets and the verdict's exit code are integer keys read as memscan is.
TEST_F(LoadConfig, BudgetAndVerdictKeys) {
  // The four numbers are filled in by position and all are int, so a row with two of them swapped
  // still compiles.
  struct Case {
    const char* name;
    const char* lines;
    int max_nested, max_work_mb, verdict_exit, max_files;
  };
  // Leading digits count and the rest is dropped: 007x gives 7 and 0400000files gives 400000, in
  // decimal despite the leading zero. A value without digits, such as yes, gives 0, and 99999 is
  // held to 32767.
  const Case cases[] = {
      {"defaults", "", 4096, 2048, 0, 100000},
      {"set", "maxnested=12\nmaxworkmb=3\nverdictexit=1\nmaxfiles=50\n", 12, 3, 1, 50},
      // maxfiles is read past DOS's 16-bit values, up to the largest int.
      {"leading_digits_and_cap",
       "maxnested=007x\nmaxworkmb=99999\nverdictexit=yes\nmaxfiles=0400000files\n", 7, 32767, 0,
       400000},
      {"maxfiles_cap", "maxfiles=99999999999\n", 4096, 2048, 0, 2147483647},
      {"empty_value_is_default", "maxnested=\nmaxworkmb=\nverdictexit=\nmaxfiles=\n", 4096, 2048,
       0, 100000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::Settings settings =
        load(std::string("[KELPO]\nscanner=C:\\S\ntmpdir=C:\\T\\K\n") + c.lines +
                             "\n[Packer1]\npacker=C:\\U\n");
    EXPECT_EQ(settings.error_count, 0);
    EXPECT_EQ(settings.max_nested, c.max_nested);
    EXPECT_EQ(settings.max_work_mb, c.max_work_mb);
    EXPECT_EQ(settings.verdict_exit, c.verdict_exit);
    EXPECT_EQ(settings.max_files, c.max_files);
  }
}

// append and memscan are written as the opposite of what is expected, so the results can only be
// the defaults.
TEST_F(LoadConfig, LowerCaseHeaderServesOnlyStringKeys) {
  core::Settings settings =
      load("[kelpo]\nscanner=C:\\S\nappend=1\nmemscan=0\ntmpdir=C:\\T\\K\n\n[Packer1]\npacker=C:\\U\n");
  EXPECT_EQ(settings.scanner_path, "C:\\S");
  EXPECT_EQ(settings.append, 0);
  EXPECT_EQ(settings.memscan, 1);
  EXPECT_EQ(settings.tmpdir, "C:\\T\\K");
}

TEST_F(LoadConfig, FirstPackerMissingCountsOneFault) {
  core::Settings settings = load(kelpo_section);
  EXPECT_EQ(settings.error_count, 1);
  EXPECT_EQ(settings.packer_count, 0);
  EXPECT_TRUE(settings.packers.empty());
}

// The missing [Packer2] ends the table without a fault; only a missing first section counts as
// one.
TEST_F(LoadConfig, GapEndsThePackerTable) {
  core::Settings settings = load(std::string(kelpo_section) +
                          "[Packer1]\npacker=C:\\U1\nparms=-o -d\nextension=.ZIP\n\n"
                          "[Packer3]\npacker=C:\\U3\nparms=x\nextension=.ARJ\n");
  EXPECT_EQ(settings.error_count, 0);
  EXPECT_EQ(settings.packer_count, 1);
  EXPECT_EQ(settings.packers[0].packer_path, "C:\\U1");
  EXPECT_EQ(settings.packers[0].parms, (Parms{"-o", "-d"}));
  EXPECT_EQ(settings.packers[0].parms.size(), 2u);
  EXPECT_EQ(settings.packers[0].extension, ".ZIP");
  EXPECT_EQ(settings.packers[0].extensions, (Parms{".ZIP"}));
  EXPECT_EQ(settings.packers.size(), 1u) << "[Packer3] is never read";
}

// Any number of slots: [Packer5] and beyond are read like the first four, up to the first
// missing section. A section without parms or extension gets the defaults "not here" and
// "not".
TEST_F(LoadConfig, HundredsOfSlotsAndDefaults) {
  std::string ini = kelpo_section;
  for (int n = 1; n <= 300; ++n)
    ini += "[Packer" + std::to_string(n) + "]\npacker=C:\\U" + std::to_string(n) + "\n\n";
  // Section 301 is left out, so this one lies behind the gap and must not be counted.
  ini += "[Packer302]\npacker=C:\\U302\n";
  core::Settings settings = load(ini);
  EXPECT_EQ(settings.packer_count, 300);
  ASSERT_EQ(settings.packers.size(), 300u);
  EXPECT_EQ(settings.packers[3].packer_path, "C:\\U4");
  EXPECT_EQ(settings.packers[299].packer_path, "C:\\U300");
  EXPECT_EQ(settings.packers[299].parms, (Parms{"not", "here"}));
  EXPECT_EQ(settings.packers[299].extension, "not");
  EXPECT_EQ(settings.packers[299].extensions, (Parms{"not"}));
}

TEST_F(LoadConfig, ExtensionListsOfASlot) {
  std::string many;
  // Every item brings its own leading blank, so this list starts with one. Unlike in split_parms,
  // leading, doubled and trailing blanks make no empty entries here.
  for (int i = 0; i < 400; ++i) many += " .e" + std::to_string(i);
  core::Settings settings = load(std::string(kelpo_section) +
                           "[Packer1]\npacker=C:\\U\nextension=.zip .JAR  .tar.gz \n\n"
                           "[Packer2]\npacker=C:\\U\nextension=\n\n"
                           "[Packer3]\npacker=C:\\U\nextension=" + many + "\n");
  ASSERT_EQ(settings.packer_count, 3);
  EXPECT_EQ(settings.packers[0].extensions, (Parms{".zip", ".JAR", ".tar.gz"}));
  EXPECT_EQ(settings.packers[0].extension, ".zip .JAR  .tar.gz ") << "the value as written";
  EXPECT_TRUE(settings.packers[1].extensions.empty());
  ASSERT_EQ(settings.packers[2].extensions.size(), 400u);
  EXPECT_EQ(settings.packers[2].extensions[399], ".e399");
}

TEST_F(LoadConfig, NotHereIsComparedExactly) {
  core::Settings settings = load(std::string(kelpo_section) + "[Packer1]\npacker=NOT HERE\n");
  EXPECT_EQ(settings.packer_count, 1);
  EXPECT_EQ(settings.packers[0].packer_path, "NOT HERE");
}

// The commented sample reads as its comments say: every key found, no comment taken for one.
TEST_F(LoadConfig, SampleIniReadsAsDocumented) {
  std::string here = __FILE__;
  // The sample is found from this source's own path, which must contain "/tests/" and still exist
  // when the test runs.
  std::string sample = here.substr(0, here.rfind("/tests/")) + "/examples/kelpo.ini";
  std::string text = test::read_file(sample);
  ASSERT_FALSE(text.empty()) << sample;
  core::Settings settings = load(text);
  EXPECT_EQ(settings.error_count, 0);
  EXPECT_EQ(settings.scanner_path, "C:\\opt\\kelpo\\kelpo-clamav");
  EXPECT_EQ(settings.tmpdir, "C:\\var\\tmp\\kelpo-work");
  EXPECT_EQ(settings.memscan, 0);
  EXPECT_EQ(settings.append, 0);
  EXPECT_EQ(settings.verdict_exit, 1);
  EXPECT_EQ(settings.max_nested, 4096);
  EXPECT_EQ(settings.max_work_mb, 2048);
  ASSERT_EQ(settings.packer_count, 1);
  EXPECT_EQ(settings.packers[0].packer_path, "C:\\opt\\kelpo\\kelpo-unpack");
  EXPECT_EQ(settings.packers[0].parms, (Parms{"-x"}));
  const std::vector<std::string>& e = settings.packers[0].extensions;
  // A lower bound, so that the sample can gain extensions without a change here.
  EXPECT_GE(e.size(), 38u);
  for (const char* ext : {".zip", ".tar.gz", ".Z", ".chm"})
    EXPECT_NE(std::find(e.begin(), e.end(), ext), e.end()) << ext;
}

}  // namespace
}  // namespace kelpo::config
