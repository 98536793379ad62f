#include "job/remove.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>

#include "e2e/decoy.h"
#include "platform/dos_path.h"
#include "platform/work_dir.h"
#include "support/temp_dir.h"

namespace kelpo::job {
namespace {

using test::make_dirs;
using test::write_file;

// A job with tmpdir and remove_dir set, whose work directory `held` is held as the driver's
// work-directory step holds it (it exists already, so the run takes it).
void hold_work_dir(core::Job& job, platform::WorkDir& held, const std::string& tmpdir) {
  job.tmpdir = tmpdir;
  job.remove_dir = tmpdir;
  std::string path = tmpdir;
  if (path.ends_with('\\')) path.pop_back();
  ASSERT_EQ(platform::take_work_dir(path, held), platform::WorkDirStatus::ready) << tmpdir;
}

struct WorkDirCase {
  const char* name;
  const char* tmpdir;
  const char* path;
  bool inside;
};

class InWorkDir : public testing::TestWithParam<WorkDirCase> {};

TEST_P(InWorkDir, OnlyPathsBelowTmpdir) {
  platform::WorkDir none;
  core::Job job(GetParam().tmpdir, none);
  EXPECT_EQ(in_work_dir(job, GetParam().path), GetParam().inside);
}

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
  std::function<void(const std::string& work, const std::string& decoy)> fill;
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
       make_dirs(w + "/SUB");
       ::mkfifo((w + "/SUB/pipe").c_str(), 0644);
       write_file(w + "/SUB/a.txt", "a");
       write_file(w + "/b.txt", "b");
     },
     [] { return std::set<std::string>{"SUB", "SUB/pipe"}; }},
    {"read_only_directory",
     [](const std::string& w, auto&) {
       make_dirs(w + "/RO");
       write_file(w + "/RO/x.txt", "x");
       ::chmod((w + "/RO").c_str(), 0555);
     },
     [] { return unless_root({"RO", "RO/x.txt"}); }},
    {"unlistable_directory",
     [](const std::string& w, auto&) {
       make_dirs(w + "/HIDDEN");
       write_file(w + "/HIDDEN/x.txt", "x");
       write_file(w + "/after.txt", "y");
       ::chmod((w + "/HIDDEN").c_str(), 0);
     },
     [] { return unless_root({"HIDDEN", "HIDDEN/x.txt"}); }},
    {"names_dos_cannot_hold",
     [](const std::string& w, auto&) {
       for (const char* n : {"back\\slash", "star*", "quest?", "co:lon", "new\nline", "tab\t",
                             "per%s%d", "-dash", " blank ", "\xff\xfe"})
         write_file(w + "/" + n, "odd");
       make_dirs(w + "/dir\\with*odd?bytes");
       write_file(w + "/dir\\with*odd?bytes/in\rside", "odd");
     },
     nothing},
    {"thousands_of_files",
     [](const std::string& w, auto&) {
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
  test::Snapshot decoy_before = test::snapshot(decoy);

  platform::WorkDir held;
  core::Job job("", held);
  hold_work_dir(job, held, test::dos(work));
  remove_work_files(job);

  std::set<std::string> left;
  for (const auto& [rel, what] : test::snapshot(work))
    if (!rel.empty()) left.insert(rel);
  EXPECT_EQ(left, GetParam().left());
  EXPECT_TRUE(test::exists(work)) << "the work directory itself stays";
  EXPECT_EQ(job.remove_dir, job.tmpdir);
  EXPECT_EQ(test::snapshot(decoy), decoy_before);
  ::chmod(decoy.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Trees, RemoveWorkFiles, testing::ValuesIn(remove_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A tree deeper than the host accepts as a path is reached from descriptors as any other:
// everything is removed, and the walk ends where it started.
TEST(RemoveWorkFilesLimits, TreeBeyondHostPathLengthIsRemoved) {
  test::TempDir tmp;
  std::string work = tmp.host("work");
  make_dirs(work);
  write_file(work + "/a.txt", "a");
  std::string long_name(200, 'n');
  test::make_deep_chain(work + "/deep", 25, long_name);  // 5,000 bytes of path

  platform::WorkDir held;
  core::Job job("", held);
  hold_work_dir(job, held, test::dos(work));
  remove_work_files(job);

  EXPECT_EQ(test::snapshot(work).size(), 1u) << "only the work directory itself is left";
  EXPECT_EQ(job.remove_dir, job.tmpdir);
  test::remove_deep(work);
}

// With a four-character tmpdir the DOS test passes no path below it: nothing is deleted and
// the walk ends. A relative tmpdir gives the four characters here.
TEST(RemoveWorkFilesLimits, FourCharacterTmpdirDeletesNothing) {
  test::TempDir tmp;
  make_dirs(tmp.host("WORK/SUB"));
  write_file(tmp.host("WORK/a.txt"), "a");
  write_file(tmp.host("WORK/SUB/b.txt"), "b");
  make_dirs(tmp.host("WORK/EMPTY"));
  std::string cwd = test::current_dir();
  ASSERT_EQ(::chdir(tmp.path().c_str()), 0);

  platform::WorkDir held;
  core::Job job("", held);
  hold_work_dir(job, held, "WORK");
  remove_work_files(job);
  ASSERT_EQ(::chdir(cwd.c_str()), 0);

  EXPECT_TRUE(test::exists(tmp.host("WORK/a.txt")));
  EXPECT_TRUE(test::exists(tmp.host("WORK/SUB/b.txt")));
  EXPECT_TRUE(test::exists(tmp.host("WORK/EMPTY")));
  EXPECT_EQ(job.remove_dir, "WORK");
}

// The configuration upper-cases tmpdir, so the walk's paths differ in case from the names
// on the host.
TEST(RemoveWorkFilesLimits, UpperCasedTmpdir) {
  test::TempDir tmp;
  std::string work = tmp.host("work");
  make_dirs(work + "/Sub/deeper");
  write_file(work + "/Sub/deeper/a.txt", "a");
  write_file(work + "/b.txt", "b");

  platform::WorkDir held;
  core::Job job("", held);
  hold_work_dir(job, held, platform::dos_upper(test::dos(work)));
  remove_work_files(job);

  EXPECT_FALSE(test::exists(work + "/Sub"));
  EXPECT_FALSE(test::exists(work + "/b.txt"));
  EXPECT_TRUE(test::exists(work));
  EXPECT_EQ(job.remove_dir, job.tmpdir);
}

TEST(RemoveWorkFilesLimits, TmpdirWithTrailingBackslash) {
  test::TempDir tmp;
  std::string work = tmp.host("work");
  make_dirs(work + "/SUB");
  write_file(work + "/SUB/a.txt", "a");

  platform::WorkDir held;
  core::Job job("", held);
  hold_work_dir(job, held, test::dos(work) + "\\");
  remove_work_files(job);

  EXPECT_FALSE(test::exists(work + "/SUB"));
  EXPECT_TRUE(test::exists(work));
  EXPECT_EQ(job.remove_dir, job.tmpdir);
}

// A walk that starts with remove_dir left elsewhere (a caller's fault) still walks from
// tmpdir and leaves remove_dir there.
TEST(RemoveWorkFilesLimits, StartsFromTmpdir) {
  test::TempDir tmp;
  std::string work = tmp.host("work");
  make_dirs(work + "/SUB");
  write_file(work + "/a.txt", "a");

  platform::WorkDir held;
  core::Job job("", held);
  hold_work_dir(job, held, test::dos(work));
  job.remove_dir = job.tmpdir + "\\SUB";
  remove_work_files(job);

  EXPECT_FALSE(test::exists(work + "/a.txt"));
  EXPECT_EQ(job.remove_dir, job.tmpdir);
}

// While the walk deletes in d, d is renamed and a link to a victim directory put in its
// place, the victim holding the very names that d holds: the walk goes on in the renamed
// directory, which it holds open, and never through the link.
TEST(RemoveWorkFilesLimits, DirectorySwappedForLinkDuringTheWalkIsNeverFollowed) {
  test::TempDir tmp;
  std::string work = tmp.host("work");
  std::string victim = tmp.host("victim");
  test::plant_decoy(victim);
  for (const char* f : {"keep.txt", "ARCHIVE.ZIP", "readonly.txt", "sub/deeper/inner.txt"}) {
    make_dirs((work + "/d/" + f).substr(0, (work + "/d/" + f).rfind('/')));
    write_file(work + "/d/" + f, "work file");
  }
  test::Snapshot before = test::snapshot(victim);

  platform::WorkDir held;
  core::Job job("", held);
  hold_work_dir(job, held, test::dos(work));
  platform::Walk walk{job.remove_dir, {}};
  start_walk(job, walk);
  bool swapped = false;
  while (next_file(job, walk)) {
    if (!swapped && walk.dir.ends_with("\\d")) {
      ASSERT_EQ(::rename((work + "/d").c_str(), (work + "/moved").c_str()), 0);
      ASSERT_EQ(::symlink(victim.c_str(), (work + "/d").c_str()), 0);
      swapped = true;
    }
    delete_walk_entry(job, walk, platform::walk_entry(walk).name);
  }
  ASSERT_TRUE(swapped);
  EXPECT_EQ(test::snapshot(victim), before);
  EXPECT_FALSE(test::exists(work + "/moved/keep.txt"));
  EXPECT_FALSE(test::exists(work + "/moved/sub"));
  EXPECT_EQ(job.remove_dir, job.tmpdir);
  remove_work_files(job);
  EXPECT_EQ(test::snapshot(work).size(), 1u) << "a second walk removes the link and the rest";
  EXPECT_EQ(test::snapshot(victim), before);
  ::chmod((victim + "/lockeddir").c_str(), 0755);
}

// Deeper than the walk keeps descriptors for, a level is found again as ".." of the one
// below it. The subtree is moved out of the work directory while the walk is at its
// bottom: ".." then leads outside, and the walk ends rather than go on there with the
// listing of the work directory.
TEST(RemoveWorkFilesLimits, SubtreeMovedOutDuringADeepWalkEndsIt) {
  test::TempDir tmp;
  std::string work = tmp.host("work");
  std::string outside = tmp.host("outside");
  test::make_deep_chain(work + "/a", 100);
  write_file(work + "/zz.txt", "work file");
  make_dirs(outside);
  write_file(outside + "/zz.txt", "not KELPO's");

  platform::WorkDir held;
  core::Job job("", held);
  hold_work_dir(job, held, test::dos(work));
  platform::Walk walk{job.remove_dir, {}};
  start_walk(job, walk);
  bool moved = false;
  while (next_file(job, walk)) {
    if (!moved && walk.levels.size() > 100) {
      ASSERT_EQ(::rename((work + "/a").c_str(), (outside + "/a").c_str()), 0);
      moved = true;
    }
    delete_walk_entry(job, walk, platform::walk_entry(walk).name);
  }
  ASSERT_TRUE(moved);
  EXPECT_EQ(test::read_file(outside + "/zz.txt"), "not KELPO's");
  EXPECT_EQ(job.remove_dir, job.tmpdir);
  test::remove_deep(outside);
}

}  // namespace
}  // namespace kelpo::job
