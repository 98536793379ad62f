/*
 * Checks the path test in_work_dir and the walk remove_work_files, which must empty a work
 * directory without touching anything outside it. The path test runs on a table of strings alone.
 * Each walk test builds a real tree below a TempDir, puts the DOS form of its path (or a relative
 * name) in the RunState's tmpdir, sets remove_dir, runs the walk and then looks at the host's
 * files. The table of trees also keeps a decoy directory beside the work directory and compares
 * snapshots of it from before and after. After each walk remove_dir must equal tmpdir again.
 */
#include "scan/remove.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

#include "e2e/decoy.h"
#include "platform/dos_path.h"
#include "support/temp_dir.h"

namespace kelpo::scan {
namespace {

using test::make_dirs;
using test::write_file;

// One row of the path table. The name becomes the suffix of the test's name, so it must be unique
// and hold only letters, digits and underscores.
struct WorkDirCase {
  const char* name;
  const char* tmpdir;
  const char* path;
  bool inside;
};

class InWorkDir : public testing::TestWithParam<WorkDirCase> {};

// The test creates none of these paths, so the answer has to follow from the text of tmpdir and
// path.
TEST_P(InWorkDir, OnlyPathsBelowTmpdir) {
  core::RunState rs;
  rs.tmpdir = GetParam().tmpdir;
  EXPECT_EQ(in_work_dir(rs, GetParam().path), GetParam().inside);
}

// Several rows turn on index 4. In C:\TEMP that is the E, which C:\TEmp\a.txt shares, so the
// lower-case m and p after it do not matter. C:\TEXT\A shares the E too but differs at index 5 and
// fails. C:\T ends at index 3 and has no character there, so nothing counts as below it.
// C:\TEMPX\A matches all of tmpdir but goes on with X instead of a separator. Only whole
// components "." and ".." are refused: "..." and "..A" are ordinary names.
INSTANTIATE_TEST_SUITE_P(
    Paths, InWorkDir,
    testing::Values(WorkDirCase{"file_below", "C:\\TEMP", "C:\\TEMP\\A.TXT", true},
                    WorkDirCase{"deeper", "C:\\TEMP", "C:\\TEMP\\SUB\\B\\C.TXT", true},
                    WorkDirCase{"case_ignored_past_index_4", "C:\\TEMP", "C:\\TEmp\\a.txt", true},
                    WorkDirCase{"work_dir_itself", "C:\\TEMP", "C:\\TEMP", false},
                    WorkDirCase{"work_dir_with_separator", "C:\\TEMP", "C:\\TEMP\\", false},
                    WorkDirCase{"sibling_sharing_prefix", "C:\\TEMP", "C:\\TEMPX\\A", false},
                    WorkDirCase{"same_char_at_4_elsewhere", "C:\\TEMP", "C:\\TEXT\\A", false},
                    WorkDirCase{"other_drive", "C:\\TEMP", "D:\\TEMP\\A", false},
                    WorkDirCase{"climbs_out", "C:\\TEMP", "C:\\TEMP\\..\\A", false},
                    WorkDirCase{"climbs_out_deeper", "C:\\TEMP", "C:\\TEMP\\SUB\\..\\..\\A", false},
                    WorkDirCase{"dot_component", "C:\\TEMP", "C:\\TEMP\\.\\A", false},
                    WorkDirCase{"four_char_tmpdir", "C:\\T", "C:\\T\\A.TXT", false},
                    WorkDirCase{"trailing_backslash", "C:\\WORK\\", "C:\\WORK\\A", true},
                    WorkDirCase{"trailing_backslash_doubled", "C:\\WORK\\", "C:\\WORK\\\\A", true},
                    WorkDirCase{"name_with_dots", "C:\\TEMP", "C:\\TEMP\\...\\..A", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each row fills the work directory (and may point into the decoy beside it) and names
// what must stay in the work directory after the walk.
struct RemoveCase {
  const char* name;
  // Runs before the decoy's snapshot is taken, so whatever a row changes in the decoy counts as
  // its starting state.
  std::function<void(const std::string& work, const std::string& decoy)> fill;
  // Paths relative to the work directory. This is a function, not a set, so that unless_root asks
  // for the user id when the test runs.
  std::function<std::set<std::string>()> left;
};

std::set<std::string> nothing() { return {}; }

// Root passes every permission check, so what permissions alone protect is removed then.
std::set<std::string> unless_root(std::set<std::string> left) {
  return ::geteuid() == 0 ? std::set<std::string>{} : left;
}

const RemoveCase remove_cases[] = {
    {"empty", [](auto&, auto&) {}, nothing},
    {"files_only",
     [](const std::string& w, auto&) {
       write_file(w + "/a.txt", "a");
       write_file(w + "/B.ZIP", "b");
       write_file(w + "/.profile", "dot-files are ordinary entries");
     },
     nothing},
    {"read_only_file",
     [](const std::string& w, auto&) {
       // Removing a name needs write permission on its directory, not on the file, so mode 0444
       // does not keep this file.
       write_file(w + "/ro.txt", "r");
       ::chmod((w + "/ro.txt").c_str(), 0444);
     },
     nothing},
    {"tree_with_empty_subdirectory",
     [](const std::string& w, auto&) {
       make_dirs(w + "/SUB1/SUB2");
       make_dirs(w + "/SUB3");
       write_file(w + "/a.txt", "a");
       write_file(w + "/SUB1/b.txt", "b");
       write_file(w + "/SUB1/SUB2/c.txt", "c");
       write_file(w + "/z.txt", "after the subdirectories");
     },
     nothing},
    {"links_out_of_the_work_directory",
     [](const std::string& w, const std::string& d) {
       // Every link must go as a link, with its target untouched. Followed, "up" and "loop" would
       // lead the walk round in circles, and "far_up" leads from SUB past the work directory and
       // the TempDir to the directory above both. The dangling link has no target to look up, yet
       // its name must still be removed.
       make_dirs(w + "/SUB");
       ::symlink(d.c_str(), (w + "/to_decoy_dir").c_str());
       ::symlink((d + "/keep.txt").c_str(), (w + "/to_decoy_file").c_str());
       ::symlink((d + "/readonly.txt").c_str(), (w + "/SUB/to_read_only").c_str());
       ::symlink((d + "/lockeddir").c_str(), (w + "/SUB/to_locked_dir").c_str());
       ::symlink("..", (w + "/SUB/up").c_str());
       ::symlink(".", (w + "/loop").c_str());
       ::symlink("../../..", (w + "/SUB/far_up").c_str());
       ::symlink("/nonexistent/target", (w + "/dangling").c_str());
     },
     nothing},
    {"fifo_stays_unlisted",
     [](const std::string& w, auto&) {
       // The pipe is neither a regular file, a directory nor a link, and the walk is expected to
       // leave it. SUB then is not empty and has to stay as well, while both text files go.
       make_dirs(w + "/SUB");
       ::mkfifo((w + "/SUB/pipe").c_str(), 0644);
       write_file(w + "/SUB/a.txt", "a");
       write_file(w + "/b.txt", "b");
     },
     [] { return std::set<std::string>{"SUB", "SUB/pipe"}; }},
    {"read_only_directory",
     [](const std::string& w, auto&) {
       // Mode 0555 lets the walk list RO but not unlink anything in it, so x.txt stays and keeps
       // RO from being removed. The file is written first because the mode would stop that too.
       make_dirs(w + "/RO");
       write_file(w + "/RO/x.txt", "x");
       ::chmod((w + "/RO").c_str(), 0555);
     },
     [] { return unless_root({"RO", "RO/x.txt"}); }},
    {"unlistable_directory",
     [](const std::string& w, auto&) {
       // With mode 0 the directory cannot be listed, so its content and the directory stay.
       // after.txt must still go: one directory that fails may not end the walk.
       make_dirs(w + "/HIDDEN");
       write_file(w + "/HIDDEN/x.txt", "x");
       write_file(w + "/after.txt", "y");
       ::chmod((w + "/HIDDEN").c_str(), 0);
     },
     [] { return unless_root({"HIDDEN", "HIDDEN/x.txt"}); }},
    {"names_dos_cannot_hold",
     [](const std::string& w, auto&) {
       // These names go wrong if they are taken for something else: the backslash for a separator,
       // the colon for a drive, star and question mark for wildcards, %s for a format, the dash
       // for an option. The last one is not valid UTF-8. All have to be removed by their exact
       // bytes.
       for (const char* n : {"back\\slash", "star*", "quest?", "co:lon", "new\nline", "tab\t",
                             "per%s%d", "-dash", " blank ", "\xff\xfe"})
         write_file(w + "/" + n, "odd");
       make_dirs(w + "/dir\\with*odd?bytes");
       write_file(w + "/dir\\with*odd?bytes/in\rside", "odd");
     },
     nothing},
    {"thousands_of_files",
     [](const std::string& w, auto&) {
       // Makes 3,000 files at the top, 100 directories and 500 files in them: 3,600 entries to
       // remove in one walk.
       for (int i = 0; i < 3000; ++i) write_file(w + "/f" + std::to_string(i), "");
       for (int i = 0; i < 100; ++i) {
         std::string sub = w + "/D" + std::to_string(i);
         make_dirs(sub);
         for (int j = 0; j < 5; ++j) write_file(sub + "/g" + std::to_string(j), "");
       }
     },
     nothing},
    {"thousand_levels_deep",
     [](const std::string& w, auto&) { test::make_deep_chain(w + "/deep", 1000); },
     nothing},
};

class RemoveWorkFiles : public testing::TestWithParam<RemoveCase> {};

TEST_P(RemoveWorkFiles, EmptiesWorkDirOnlyAndEnds) {
  test::TempDir tmp;
  std::string work = tmp.host("work");
  std::string decoy = tmp.host("decoy");
  make_dirs(work);
  test::plant_decoy(decoy);
  GetParam().fill(work, decoy);
  // Taken after fill and before the walk, so a difference later can come only from the walk.
  test::Snapshot decoy_before = test::snapshot(decoy);

  core::RunState rs;
  rs.tmpdir = test::dos(work);
  rs.remove_dir = rs.tmpdir;
  remove_work_files(rs);

  std::set<std::string> left;
  // The snapshot lists the work directory itself under an empty relative path. It is meant to
  // stay, so it is left out of the comparison.
  for (const auto& [rel, what] : test::snapshot(work))
    if (!rel.empty()) left.insert(rel);
  EXPECT_EQ(left, GetParam().left());
  EXPECT_TRUE(test::exists(work)) << "the work directory itself stays";
  EXPECT_EQ(rs.remove_dir, rs.tmpdir);
  EXPECT_EQ(test::snapshot(decoy), decoy_before);
  ::chmod(decoy.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Trees, RemoveWorkFiles, testing::ValuesIn(remove_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A tree deeper than the host accepts as a path: the walk cannot list or remove what lies
// beyond the limit, leaves it, and still ends where it started.
TEST(RemoveWorkFilesLimits, TreeBeyondHostPathLengthEnds) {
  test::TempDir tmp;
  std::string work = tmp.host("work");
  make_dirs(work);
  write_file(work + "/a.txt", "a");
  // Each level adds 200 characters and a separator, so 25 levels make 5,025 bytes, above Linux's
  // limit of 4,096 for a path. The name itself is within the usual 255 bytes for one component.
  std::string long_name(200, 'n');
  test::make_deep_chain(work + "/deep", 25, long_name);  // 5,000 bytes of path

  core::RunState rs;
  rs.tmpdir = test::dos(work);
  rs.remove_dir = rs.tmpdir;
  remove_work_files(rs);

  EXPECT_FALSE(test::exists(work + "/a.txt"));
  EXPECT_TRUE(test::exists(work + "/deep/" + long_name))
      << "what lies beyond the limit keeps its parents";
  EXPECT_EQ(rs.remove_dir, rs.tmpdir);
  // The destructor of tmp cannot clear this chain alone: remove_tree passes whole paths to lstat,
  // which refuses those beyond the limit. The checks above are EXPECT, not ASSERT, so this line is
  // reached even when one fails.
  test::remove_deep(work);
}

// With a four-character tmpdir the DOS test passes no path below it: nothing is deleted and
// the walk ends. A relative tmpdir gives the four characters here.
TEST(RemoveWorkFilesLimits, FourCharacterTmpdirDeletesNothing) {
  test::TempDir tmp;
  make_dirs(tmp.host("WORK/SUB"));
  write_file(tmp.host("WORK/a.txt"), "a");
  write_file(tmp.host("WORK/SUB/b.txt"), "b");
  // An empty directory could be removed at once by rmdir, so its survival shows that directories
  // are held back as well as files.
  make_dirs(tmp.host("WORK/EMPTY"));
  // The current directory belongs to the whole process. It is put back before the checks, so a
  // failure there does not leave later tests inside a directory that is about to be deleted.
  std::string cwd = test::current_dir();
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);

  core::RunState rs;
  rs.tmpdir = "WORK";
  rs.remove_dir = rs.tmpdir;
  remove_work_files(rs);
  ASSERT_EQ(::chdir(cwd.c_str()), 0);

  EXPECT_TRUE(test::exists(tmp.host("WORK/a.txt")));
  EXPECT_TRUE(test::exists(tmp.host("WORK/SUB/b.txt")));
  EXPECT_TRUE(test::exists(tmp.host("WORK/EMPTY")));
  EXPECT_EQ(rs.remove_dir, "WORK");
}

// The configuration upper-cases tmpdir, so the walk's paths differ in case from the names
// on the host.
TEST(RemoveWorkFilesLimits, UpperCasedTmpdir) {
  test::TempDir tmp;
  std::string work = tmp.host("work");
  make_dirs(work + "/Sub/deeper");
  write_file(work + "/Sub/deeper/a.txt", "a");
  write_file(work + "/b.txt", "b");

  core::RunState rs;
  // Upper-casing also changes the random part of the TempDir's name, so every component of the
  // path may differ from the host's spelling, not only Sub and deeper.
  rs.tmpdir = platform::dos_upper(test::dos(work));
  rs.remove_dir = rs.tmpdir;
  remove_work_files(rs);

  EXPECT_FALSE(test::exists(work + "/Sub"));
  EXPECT_FALSE(test::exists(work + "/b.txt"));
  EXPECT_TRUE(test::exists(work));
  EXPECT_EQ(rs.remove_dir, rs.tmpdir);
}

TEST(RemoveWorkFilesLimits, TmpdirWithTrailingBackslash) {
  test::TempDir tmp;
  std::string work = tmp.host("work");
  make_dirs(work + "/SUB");
  write_file(work + "/SUB/a.txt", "a");

  core::RunState rs;
  // The walk has to join names to a path that already ends in a separator, and remove_dir must
  // come back with that backslash still on it.
  rs.tmpdir = test::dos(work) + "\\";
  rs.remove_dir = rs.tmpdir;
  remove_work_files(rs);

  EXPECT_FALSE(test::exists(work + "/SUB"));
  EXPECT_TRUE(test::exists(work));
  EXPECT_EQ(rs.remove_dir, rs.tmpdir);
}

// A walk that starts with remove_dir left elsewhere (a caller's fault) still walks from
// tmpdir and leaves remove_dir there.
TEST(RemoveWorkFilesLimits, StartsFromTmpdir) {
  test::TempDir tmp;
  std::string work = tmp.host("work");
  make_dirs(work + "/SUB");
  write_file(work + "/a.txt", "a");

  core::RunState rs;
  rs.tmpdir = test::dos(work);
  // a.txt lies above SUB, so a walk that trusted this value and began in SUB would leave it
  // behind.
  rs.remove_dir = rs.tmpdir + "\\SUB";
  remove_work_files(rs);

  EXPECT_FALSE(test::exists(work + "/a.txt"));
  EXPECT_EQ(rs.remove_dir, rs.tmpdir);
}

}  // namespace
}  // namespace kelpo::scan
