// End to end: the work directory is KELPO's own. KELPO makes it (0700) or takes an existing
// one only when it is an empty private directory below directories that nobody else can
// change; anything else ends the run with exit code 7 before anything is unpacked. It is
// removed only when the run made it, also on the scanner's fatal codes and on a stop, and
// everything below it is reached from a descriptor, so a link swapped in is never followed.
// Before each child starts, tmpdir must still lead to it.
//
// The tests run as root; the other party is the user nobody, and the rows that need it are
// skipped when the tests do not run as root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/archive_fixture.h"
#include "e2e/background_run.h"
#include "e2e/decoy.h"

namespace kelpo::test {
namespace {

using Lines = std::vector<std::string>;

constexpr uid_t nobody = 65534;
constexpr gid_t nogroup = 65534;

bool is_root() { return ::geteuid() == 0; }

mode_t mode_of(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

uid_t owner_of(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return static_cast<uid_t>(-1);
  return st.st_uid;
}

class WorkDirTest : public ArchiveTest {
 public:
  using ArchiveTest::sb_;

  WorkDirTest() { archive("data/A.ZIP", {"file a.txt clean", "file sub/b.txt clean"}); }

  // tmpdir below the sandbox; the screen shows it as written.
  void use_tmpdir(const std::string& rel) { tmpdir_ = sb_.dos(rel); }
  std::string shown_tmpdir() const { return tmpdir_; }

  void mkdir_mode(const std::string& rel, mode_t mode) const {
    sb_.mkdir(rel);
    ASSERT_EQ(::chmod(sb_.host(rel).c_str(), mode), 0);
  }
  void give_to_nobody(const std::string& rel) const {
    ASSERT_EQ(::lchown(sb_.host(rel).c_str(), nobody, nogroup), 0);
  }

 protected:
  std::string not_private() const {
    return "\nError: temp directory is not private: " + shown_tmpdir() + "\n\n";
  }

  // The run's finished log for A.ZIP alone, unpacked and clean.
  std::string clean_log() const {
    return expected_log({}, 1, 1, false);
  }
};

// ---- existing directories and parents that are refused ------------------------------------

struct RefusedCase {
  const char* name;
  bool needs_root;
  std::function<void(WorkDirTest&)> build;  // sets tmpdir and what lies there
};

class Refused : public WorkDirTest, public testing::WithParamInterface<RefusedCase> {};

TEST_P(Refused, EndsWithExitCode7BeforeAnythingIsUnpacked) {
  if (GetParam().needs_root && !is_root()) GTEST_SKIP() << "needs root to give entries to nobody";
  GetParam().build(*this);
  sb_.mkdir("area");
  Snapshot before = snapshot(sb_.host("area"));
  RunResult r = run({sb_.dos("data")});
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_TRUE(r.out.ends_with(not_private())) << r.out;
  EXPECT_EQ(lines("unz.rec"), Lines{}) << "nothing was unpacked";
  EXPECT_EQ(snapshot(sb_.host("area")), before) << "the work directory and its parents stay as they were";
  EXPECT_FALSE(exists(sb_.host("kelpo/kelpo.log")));
}

const RefusedCase refused_cases[] = {
    // Another user made an empty directory of that name (in another case) in a shared
    // sticky directory before the run: it would be theirs to swap while KELPO empties it.
    {"OtherUsersDirectoryAnyCaseInStickyDirectory", true,
     [](WorkDirTest& t) {
       t.mkdir_mode("area", 01777);
       t.mkdir_mode("area/Kelpo-Work", 0700);
       t.give_to_nobody("area/Kelpo-Work");
       t.use_tmpdir("area/kelpo-work");
     }},
    {"GroupWritable", false,
     [](WorkDirTest& t) {
       t.mkdir_mode("area/WORK", 0770);
       t.use_tmpdir("area/WORK");
     }},
    // tmpdir=C:\var\tmp: an existing empty shared directory, which KELPO once removed.
    {"WorldWritableStickyLikeVarTmp", false,
     [](WorkDirTest& t) {
       t.mkdir_mode("area/TMP", 01777);
       t.use_tmpdir("area/TMP");
     }},
    {"ParentWritableByOthersWithoutSticky", false,
     [](WorkDirTest& t) {
       t.mkdir_mode("area", 0777);
       t.use_tmpdir("area/WORK");
     }},
    {"ParentOwnedByAnotherUser", true,
     [](WorkDirTest& t) {
       t.mkdir_mode("area/theirs", 0755);
       t.give_to_nobody("area/theirs");
       t.use_tmpdir("area/theirs/WORK");
     }},
    // The link's target lies below a directory that anybody can write.
    {"ParentLinkToWritableDirectory", false,
     [](WorkDirTest& t) {
       t.mkdir_mode("area/open", 0777);
       t.mkdir_mode("area/open/real", 0755);
       ASSERT_EQ(::symlink("open/real", t.sb_.host("area/via").c_str()), 0);
       t.use_tmpdir("area/via/WORK");
     }},
    // In a sticky directory a link's owner may put another link in its place.
    {"ParentLinkOfAnotherUserInStickyDirectory", true,
     [](WorkDirTest& t) {
       t.mkdir_mode("area", 01777);
       t.mkdir_mode("area/real", 0755);
       ASSERT_EQ(::symlink("real", t.sb_.host("area/via").c_str()), 0);
       t.give_to_nobody("area/via");
       t.use_tmpdir("area/via/WORK");
     }},
};

INSTANTIATE_TEST_SUITE_P(Kinds, Refused, testing::ValuesIn(refused_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The same rule from the other side: a root-owned work directory, left by an earlier run,
// is refused by a run of another user, which could write nothing into it.
TEST_F(WorkDirTest, RootsDirectoryRefusedForAnotherUser) {
  if (!is_root()) GTEST_SKIP() << "needs root to run KELPO as nobody";
  ASSERT_EQ(::chmod(sb_.root().c_str(), 0755), 0);
  mkdir_mode("WORK", 0755);
  RunOptions as_nobody;
  as_nobody.run_as = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  RunResult r = run({sb_.dos("data")}, as_nobody);
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_TRUE(r.out.ends_with(not_private())) << r.out << r.err;
  EXPECT_EQ(lines("unz.rec"), Lines{});
}

// ---- directories that are taken ------------------------------------------------------------

struct TakenCase {
  const char* name;
  std::function<void(WorkDirTest&)> build;
  const char* work_rel;  // where the work directory lies on the host
  mode_t mode;           // the mode it is found with before the run; 0: it does not exist
};

class Taken : public WorkDirTest, public testing::WithParamInterface<TakenCase> {};

TEST_P(Taken, RunsAndLeavesOnlyWhatWasThere) {
  const TakenCase& c = GetParam();
  c.build(*this);
  RunResult r = run({sb_.dos("data")});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(log(), clean_log());
  ASSERT_EQ(trees().size(), 1u);
  EXPECT_EQ(trees()[0], (Lines{"f a.txt", "d sub", "f sub/b.txt"}));
  std::string work = sb_.host(c.work_rel);
  if (c.mode == 0) {
    EXPECT_FALSE(exists(work)) << "made by the run, removed at its end";
  } else {
    EXPECT_EQ(mode_of(work), c.mode) << "found before the run: emptied and left as it was";
    EXPECT_EQ(owner_of(work), ::geteuid());
    EXPECT_EQ(entries_below(work), Lines{});
  }
}

const TakenCase taken_cases[] = {
    {"ExistingPrivate", [](WorkDirTest& t) { t.mkdir_mode("WORK", 0700); }, "WORK", 0700},
    {"ExistingReadableByOthers", [](WorkDirTest& t) { t.mkdir_mode("WORK", 0755); }, "WORK", 0755},
    {"ExistingInStickyDirectory",
     [](WorkDirTest& t) {
       t.mkdir_mode("shared", 01777);
       t.mkdir_mode("shared/WORK", 0700);
       t.use_tmpdir("shared/WORK");
     },
     "shared/WORK", 0700},
    {"MadeInStickyDirectory",
     [](WorkDirTest& t) {
       t.mkdir_mode("shared", 01777);
       t.use_tmpdir("shared/kelpo-work");
     },
     "shared/kelpo-work", 0},
    {"MadeThroughLinkedParent",
     [](WorkDirTest& t) {
       t.mkdir_mode("real", 0755);
       ASSERT_EQ(::symlink("real", t.sb_.host("via").c_str()), 0);
       t.use_tmpdir("via/WORK");
     },
     "real/WORK", 0},
};

INSTANTIATE_TEST_SUITE_P(Kinds, Taken, testing::ValuesIn(taken_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- held runs: the fault build waits at a chosen call -----------------------------------

class HeldRunTest : public WorkDirTest {
 protected:
  // The number, within its kind, of the first call of `kind` whose traced text ends with
  // `suffix`, from a run of the fault build without faults; 0 when there is none.
  long call_number(const std::string& kind, const std::string& suffix) {
    RunOptions o;
    o.fault_build = true;
    o.env.push_back({"KELPO_FAULT_TRACE", "1"});
    RunResult r = run({sb_.dos("data")}, o);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    std::istringstream in(r.err);
    std::string prefix = "kelpo_fault: trace " + kind + " ";
    for (std::string line; std::getline(in, line);)
      if (line.starts_with(prefix) && line.ends_with(suffix)) return std::stol(line.substr(prefix.size()));
    return 0;
  }

  // Runs the fault build in the background, held at call `nth` of `kind`; `at_hold` runs
  // while KELPO waits there. Returns the finished run.
  RunResult run_held(const std::string& kind, long nth, const std::function<void()>& at_hold) {
    std::string hold = sb_.host("hold");
    ::unlink((hold + ".reached").c_str());
    make_fifo(hold + ".go");
    write_ini();
    RunOptions o;
    o.fault_build = true;
    o.env.push_back({"KELPO_FAULT_HOLD", kind + ":" + std::to_string(nth) + ":" + hold});
    BackgroundRun held(sb_, {sb_.dos("data")}, o);
    EXPECT_TRUE(wait_until([&] { return exists(hold + ".reached"); })) << "the run never got to the hold";
    at_hold();
    int go = open_fifo_writer(hold + ".go");
    EXPECT_GE(go, 0);
    ::close(go);
    RunResult r = held.wait();
    EXPECT_FALSE(r.timed_out);
    return r;
  }
};

// While the removal walk deletes in d, d is renamed and a link to a victim directory put in
// its place; the victim holds the very names that d holds. The walk goes on in the renamed
// directory, which it holds open, never through the link.
TEST_F(HeldRunTest, DirectorySwappedForLinkDuringRemovalIsNeverFollowed) {
  archive("data/A.ZIP", {"file d/v1.txt work", "file d/v2.txt work", "file d/sub/v3.txt work"});
  for (const char* f : {"victim/v1.txt", "victim/v2.txt", "victim/sub/v3.txt"}) sb_.write(f, "victim's\n");
  Snapshot victim = snapshot(sb_.host("victim"));
  long n = call_number("unlinkat", " v1.txt");
  ASSERT_GT(n, 0);

  RunResult r = run_held("unlinkat", n, [&] {
    ASSERT_EQ(::rename(sb_.host("work/d").c_str(), sb_.host("work/moved").c_str()), 0);
    ASSERT_EQ(::symlink(sb_.host("victim").c_str(), sb_.host("work/d").c_str()), 0);
  });
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(snapshot(sb_.host("victim")), victim) << "nothing of the victim was deleted";
  EXPECT_FALSE(exists(sb_.host("work"))) << "the renamed directory and the link went with the rest";
}

// The work directory that KELPO makes is 0700 from the start, whatever the umask.
TEST_F(HeldRunTest, MadeWorkDirectoryIsPrivateWhileChildrenRun) {
  RunResult r = run_held("posix_spawn", 1, [&] { EXPECT_EQ(mode_of(sb_.host("work")), 0700u); });
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_FALSE(exists(sb_.host("work")));
}

// ---- the path must still lead to the directory held -------------------------------------

// An unpacker that moves the work directory away and puts something else under its name:
// the scanner is not started on that path, the run ends as cancelled, and what now bears
// the name is not touched.
struct SwapCase {
  const char* name;
  std::function<std::string(WorkDirTest&)> replace;  // tree_changer orders after the move
  const char* left;  // an entry that must be left under the work directory's name
};

class PathSwapped : public WorkDirTest, public testing::WithParamInterface<SwapCase> {};

TEST_P(PathSwapped, NoChildStartsAndTheRunIsCancelled) {
  plant_decoy(sb_.host("decoy"));
  Snapshot decoy = snapshot(sb_.host("decoy"));
  std::string changer = sb_.host("bin/changer");
  write_file(changer, read_file(std::string(FAKES_DIR) + "/tree_changer"));
  ::chmod(changer.c_str(), 0755);
  std::string w = sb_.host("work");
  packers_ = {{sb_.dos("bin/changer"), "mv," + w + "," + w + ".old " + GetParam().replace(*this), ".ZIP"}};
  archive("data/B.ZIP", {"file b.txt"});

  RunResult r = run({sb_.dos("data")});
  EXPECT_EQ(r.exit_code, 6);
  EXPECT_TRUE(r.out.ends_with("\nError: SKORVA scan cancelled.")) << r.out;
  EXPECT_EQ(lines("scan.rec"), Lines{}) << "the scanner was never started";
  EXPECT_TRUE(exists(sb_.host(std::string("work/") + GetParam().left)));
  EXPECT_EQ(snapshot(sb_.host("decoy")), decoy);
  EXPECT_EQ(entries_below(w + ".old"), Lines{}) << "what the run held is emptied";
  ::chmod((sb_.host("decoy") + "/lockeddir").c_str(), 0755);
}

const SwapCase swap_cases[] = {
    {"ForAnotherDirectory",
     [](WorkDirTest& t) {
       std::string w = t.sb_.host("work");
       return "mkdir," + w + " file," + w + "/planted.txt,theirs";
     },
     "planted.txt"},
    {"ForLinkToDecoy",
     [](WorkDirTest& t) { return "link," + t.sb_.host("work") + "," + t.sb_.host("decoy"); },
     "keep.txt"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, PathSwapped, testing::ValuesIn(swap_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A top-level unpacker that fails after moving the work directory away, leaving files in
// it, and putting an empty directory under its name: the leftovers are looked for in the
// directory held, not in what the name leads to, so they are not passed over unscanned;
// the scanner is not started on the swapped path, and the run is cancelled.
TEST_F(WorkDirTest, LeftoversOfAFailedUnpackerAreLookedForInTheDirectoryHeld) {
  std::string changer = sb_.host("bin/changer");
  write_file(changer, read_file(std::string(FAKES_DIR) + "/tree_changer"));
  ::chmod(changer.c_str(), 0755);
  std::string w = sb_.host("work");
  packers_ = {{sb_.dos("bin/changer"),
               "mv," + w + "," + w + ".old mkdir," + w + " file," + w + ".old/v.txt,VIRUS mv," +
                   sb_.host("absent") + "," + sb_.host("absent2"),
               ".ZIP"}};

  RunResult r = run({sb_.dos("data")});
  EXPECT_EQ(r.exit_code, 6);
  EXPECT_TRUE(r.out.ends_with("\nError: SKORVA scan cancelled.")) << r.out;
  EXPECT_EQ(lines("scan.rec"), Lines{}) << "the scanner was never started";
  EXPECT_EQ(entries_below(w + ".old"), Lines{}) << "what the run held is emptied";
}

// ---- the scanner's fatal codes ------------------------------------------------------------

// Exit codes 4 and 6 of the work-directory scan: a work directory that the run made is
// removed with its contents; one that existed before is emptied and left.
TEST_F(WorkDirTest, ScannerFatalCodesRemoveOnlyWhatTheRunMade) {
  struct Case {
    const char* name;
    int scanner_code;
    int exit_code;
    bool existed;
  };
  const Case cases[] = {{"no_memory_made", 7, 4, false},
                        {"no_memory_existing", 7, 4, true},
                        {"cancelled_made", 1, 6, false},
                        {"cancelled_existing", 5, 6, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.existed) mkdir_mode("work", 0750);
    scanner_orders("exit " + std::to_string(c.scanner_code) + "\n");
    RunResult r = run({sb_.dos("data")});
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(exists(sb_.host("work")), c.existed);
    if (c.existed) {
      EXPECT_EQ(mode_of(sb_.host("work")), 0750u);
      EXPECT_EQ(entries_below(sb_.host("work")), Lines{});
      ::rmdir(sb_.host("work").c_str());
    }
  }
}

}  // namespace
}  // namespace kelpo::test
