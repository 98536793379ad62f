/*
 * Checks how DOS paths and host paths are turned into each other, from the mapping of single names
 * and plain path text up to dos_to_host, which consults the real directories to find the spelling
 * on disk. The table of resolve cases shares one fixture tree, built once, and enters its Data
 * directory for each case so that relative paths have a known start. The last tests change the
 * tree between lookups, so an answer has to follow the disk and not an earlier lookup.
 */
#include "platform/dos_path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace kelpo::platform {
namespace {

using test::TempDir;

// Enters a directory for one test and goes back to where it was.
class ScopedCwd {
 public:
  // Uses EXPECT because a fatal ASSERT returns from its function, which a constructor does not
  // allow. A failed chdir is therefore recorded and the test still runs on.
  explicit ScopedCwd(const std::string& dir) {
    char buf[4096];
    old_ = ::getcwd(buf, sizeof buf) ? buf : "/";
    EXPECT_EQ(::chdir(dir.c_str()), 0);
  }
  // Runs also when an ASSERT leaves the test early, so the next test starts from the directory
  // this one found.
  ~ScopedCwd() { (void)::chdir(old_.c_str()); }

 private:
  std::string old_;
};

struct NameCase {
  const char* label;
  std::string host;
  std::string dos;
};

class DosNameMapping : public ::testing::TestWithParam<NameCase> {};

// Both directions are checked on the same pair, so the mapping has to be reversible for every row.
TEST_P(DosNameMapping, MapsBothWays) {
  const NameCase& c = GetParam();
  EXPECT_EQ(host_name_to_dos(c.host), c.dos);
  EXPECT_EQ(dos_name_to_host(c.dos), c.host);
}

// A mapped byte b becomes the character U+F000 + b in UTF-8: "*" is 0x2A, so U+F02A, written EF 80
// AA. Bytes from 0x80 up pass unchanged, valid UTF-8 or not. Some literals are split because a hex
// escape takes in all hex digits that follow: "\x9C" directly before "b" would be read as one
// number.
INSTANTIATE_TEST_SUITE_P(
    Platform, DosNameMapping,
    ::testing::Values(
        NameCase{"plain", "Report.final.txt", "Report.final.txt"},
        NameCase{"backslash", "a\\b", "a\xEF\x81\x9C" "b"},
        NameCase{"star", "*", "\xEF\x80\xAA"},
        NameCase{"question", "x?", "x\xEF\x80\xBF"},
        NameCase{"colon", "c:d", "c\xEF\x80\xBA" "d"},
        NameCase{"line_feed", "a\nb", "a\xEF\x80\x8A" "b"},
        NameCase{"control_01", "\x01", "\xEF\x80\x81"},
        NameCase{"control_1f", "\x1f", "\xEF\x80\x9F"},
        NameCase{"delete_7f", "\x7f", "\xEF\x81\xBF"},
        NameCase{"utf8_kept", "caf\xC3\xA9", "caf\xC3\xA9"},
        NameCase{"invalid_utf8_kept", "\xFF\x80\xC3", "\xFF\x80\xC3"},
        NameCase{"blank_percent_kept", "a b%s", "a b%s"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DosNameMapping, PrivateUseCharOfUnmappedByteStaysInHostName) {
  // U+F041 ('A' + F000) is no mapped byte: it is a host name's own character.
  EXPECT_EQ(dos_name_to_host("\xEF\x81\x81"), "\xEF\x81\x81");
  EXPECT_EQ(host_name_to_dos("\xEF\x81\x81"), "\xEF\x81\x81");
}

// Empty components and a trailing slash are dropped, so "/a//b/" gives "C:\a\b", but the root
// keeps its backslash. The name mapping applies to each component.
TEST(DosPathText, HostPathToDos) {
  EXPECT_EQ(host_path_to_dos("/home/ann"), "C:\\home\\ann");
  EXPECT_EQ(host_path_to_dos("/"), "C:\\");
  EXPECT_EQ(host_path_to_dos("/a//b/"), "C:\\a\\b");
  EXPECT_EQ(host_path_to_dos("/x/a*b"), "C:\\x\\a\xEF\x80\xAA" "b");
}

// Drives count from A = 0, so C is 2 and D is 3. A path without a drive counts as C, and a colon
// after something other than a letter gives -1.
TEST(DosPathText, DriveOfPath) {
  EXPECT_EQ(dos_path_drive("C:\\x"), 2);
  EXPECT_EQ(dos_path_drive("c:"), 2);
  EXPECT_EQ(dos_path_drive("a:\\"), 0);
  EXPECT_EQ(dos_path_drive("D:"), 3);
  EXPECT_EQ(dos_path_drive("\\x"), 2);
  EXPECT_EQ(dos_path_drive("x"), 2);
  EXPECT_EQ(dos_path_drive("1:\\x"), -1);
}

TEST(DosPathText, UpperAndNocaseTouchOnlyAtoZ) {
  EXPECT_EQ(dos_upper("abz[]{}\xC3\xA9"), "ABZ[]{}\xC3\xA9");
  EXPECT_TRUE(dos_equal_nocase("Data.Zip", "dATA.zIP"));
  EXPECT_FALSE(dos_equal_nocase("\xC3\xA9", "\xC3\x89"));
  EXPECT_FALSE(dos_equal_nocase("ab", "abc"));
  // "[" (0x5B) and "{" (0x7B) differ by 0x20, just as "A" and "a" do, so a comparison that merely
  // masks that bit would wrongly call them equal.
  EXPECT_FALSE(dos_equal_nocase("[", "{"));
}

struct ResolveCase {
  const char* label;
  std::string dos;   // "@" stands for the fixture root in DOS form
  std::string host;  // "@" stands for the fixture root on the host
};

// Fixture: root/Data/Sub/file.TXT, root/Data/Sub/FILE.txt, root/Mixed/b.txt,
// root/Mixed/B.txt (exact case must win), root/ab*c (a name with a star).
class DosToHost : public ::testing::TestWithParam<ResolveCase> {
 protected:
  // Runs once before the first case, and the cases only read the tree. Names such as b.txt and
  // B.txt must be two files, so the temporary directory has to lie on a case-sensitive file
  // system.
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    test::make_dirs(dir_->host("Data/Sub"));
    test::make_dirs(dir_->host("Mixed"));
    test::write_file(dir_->host("Data/Sub/file.TXT"), "");
    test::write_file(dir_->host("Data/Sub/FILE.txt"), "");
    test::write_file(dir_->host("Mixed/b.txt"), "");
    test::write_file(dir_->host("Mixed/B.txt"), "");
    test::write_file(dir_->host("ab*c"), "");
    ASSERT_EQ(symlink("missing", dir_->host("dangling").c_str()), 0);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static std::string expand(const std::string& s, const std::string& root) {
    std::string out;
    for (char c : s) out += (c == '@') ? root : std::string(1, c);
    return out;
  }
  static TempDir* dir_;
};
// A pointer, so that no directory is made during static initialization, only when the suite is set
// up.
TempDir* DosToHost::dir_ = nullptr;

TEST_P(DosToHost, Resolves) {
  const ResolveCase& c = GetParam();
  ScopedCwd cwd(dir_->host("Data"));
  std::optional<std::string> got = dos_to_host(expand(c.dos, test::dos(dir_->path())));
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, expand(c.host, dir_->path()));

  // The form that also reads the status names the same path, and has the status exactly
  // when the path leads somewhere.
  std::optional<struct stat> status;
  std::optional<std::string> with_status =
      dos_to_host(expand(c.dos, test::dos(dir_->path())), status);
  ASSERT_TRUE(with_status.has_value());
  EXPECT_EQ(*with_status, *got);
  struct stat st;
  // stat follows links, so the dangling link resolves to a path but has no status, as a missing
  // name does.
  bool leads_somewhere = ::stat(got->c_str(), &st) == 0;
  ASSERT_EQ(status.has_value(), leads_somewhere);
  if (leads_somewhere) {
    // An inode number is unique only within its file system, so the device is compared too.
    EXPECT_EQ(status->st_ino, st.st_ino);
    EXPECT_EQ(status->st_dev, st.st_dev);
  }
}

// Without an exact match the bytewise first variant wins: for File.Txt that is FILE.txt, as "I"
// (0x49) sorts before "i" (0x69). The ".." is worked out on the text, so it may follow the missing
// "x". From Data, "C:sub\..\..\mixed" goes to Data/Sub, Data, the root and then Mixed.
INSTANTIATE_TEST_SUITE_P(
    Platform, DosToHost,
    ::testing::Values(
        ResolveCase{"exact", "@\\Data\\Sub", "@/Data/Sub"},
        ResolveCase{"upper_case_dirs", "@\\DATA\\SUB", "@/Data/Sub"},
        ResolveCase{"forward_slashes", "@/data/sub", "@/Data/Sub"},
        ResolveCase{"first_bytewise_of_variants", "@\\DATA\\SUB\\File.Txt",
                    "@/Data/Sub/FILE.txt"},
        ResolveCase{"exact_match_wins", "@\\MIXED\\b.txt", "@/Mixed/b.txt"},
        ResolveCase{"exact_match_wins_upper", "@\\mixed\\B.txt", "@/Mixed/B.txt"},
        ResolveCase{"missing_kept_as_written", "@\\DATA\\NewDir\\x.Y", "@/Data/NewDir/x.Y"},
        ResolveCase{"dangling_link_by_other_case", "@\\DANGLING", "@/dangling"},
        ResolveCase{"empty_components_dropped", "@\\\\DATA\\\\\\SUB\\", "@/Data/Sub"},
        ResolveCase{"dot_and_dotdot", "@\\.\\DATA\\x\\..\\.\\SUB", "@/Data/Sub"},
        ResolveCase{"relative", "SUB", "@/Data/Sub"},
        ResolveCase{"relative_with_drive", "C:sub\\..\\..\\mixed", "@/Mixed"},
        ResolveCase{"dot_is_cwd", ".", "@/Data"},
        ResolveCase{"empty_is_cwd", "", "@/Data"},
        ResolveCase{"wildcard_last_kept", "@\\DATA\\SUB\\*.*", "@/Data/Sub/*.*"},
        ResolveCase{"mapped_star_back_to_host", "@\\AB\xEF\x80\xAA" "C", "@/ab*c"},
        ResolveCase{"root", "C:\\", "/"},
        ResolveCase{"never_above_root", "\\..\\..\\..", "/"},
        ResolveCase{"lower_drive", "c:/", "/"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(DosToHostDrive, OtherDrivesNameNothing) {
  EXPECT_FALSE(dos_to_host("D:\\").has_value());
  EXPECT_FALSE(dos_to_host("a:x").has_value());
  EXPECT_FALSE(dos_to_host("1:\\x").has_value());
}

TEST(DosToHostCase, ExactEntryCreatedLaterWinsOverEarlierMatch) {
  TempDir dir;
  test::make_dirs(dir.host("work"));
  std::string dos_path = test::dos(dir.path()) + "\\WORK";
  EXPECT_EQ(dos_to_host(dos_path), dir.host("work"));
  test::make_dirs(dir.host("WORK"));
  EXPECT_EQ(dos_to_host(dos_path), dir.host("WORK"));
  // Both spellings go, so only the "Work" made next can match; an answer remembered from before
  // would name a directory that no longer exists.
  test::remove_tree(dir.host("WORK"));
  test::remove_tree(dir.host("work"));
  test::make_dirs(dir.host("Work"));
  EXPECT_EQ(dos_to_host(dos_path), dir.host("Work"));
}

// The renamed component is in the middle of the path while the file below it is unchanged, so each
// directory on the way has to be found afresh. For the missing NEW only the parent's spelling is
// corrected.
TEST(DosToHostCase, RenamedDirectoryFoundAgainBelowIt) {
  TempDir dir;
  test::make_dirs(dir.host("work"));
  test::write_file(dir.host("work/file"), "");
  std::string dos_path = test::dos(dir.path()) + "\\WORK\\FILE";
  EXPECT_EQ(dos_to_host(dos_path), dir.host("work/file"));
  ASSERT_EQ(::rename(dir.host("work").c_str(), dir.host("Work").c_str()), 0);
  EXPECT_EQ(dos_to_host(dos_path), dir.host("Work/file"));
  ASSERT_EQ(::rename(dir.host("Work").c_str(), dir.host("wORK").c_str()), 0);
  EXPECT_EQ(dos_to_host(test::dos(dir.path()) + "\\WORK\\NEW"), dir.host("wORK/NEW"));
}

}  // namespace
}  // namespace kelpo::platform
