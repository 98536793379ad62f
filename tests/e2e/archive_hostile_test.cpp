// End to end: the decisions on extensions, slots, parameters and the walks' ends, and
// hostile trees, in the searched directory and written by unpackers into the work
// directory. Every run must end, and a decoy tree beside the work directory must come
// out of it unchanged.
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/archive_fixture.h"
#include "e2e/decoy.h"

namespace kelpo::test {
namespace {

using Lines = std::vector<std::string>;

std::string repeat(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

class ArchiveDecisions : public ArchiveTest {};

TEST_F(ArchiveDecisions, ExtensionsComparedWhole) {
  std::string deep_rel = "data/" + repeat("a-long-directory-name/", 5) + "deep.zip";
  archive("data/report.zipx", {"file r.txt"});
  archive("data/a.zi", {"file r.txt"});
  archive("data/noext", {"file r.txt"});
  archive(deep_rel, {"file d.txt"});
  RunResult r = run({sb_.dos("data"), "/list"});

  EXPECT_EQ(r.exit_code, 0);
  std::string deep_log = arg_dos("data") + "\\" + repeat("a-long-directory-name\\", 5) + "deep.zip";
  ASSERT_GT(deep_log.size(), 80u);
  EXPECT_EQ(log(), expected_log({"Archive unpacked:  " + deep_log}, 1, 1, false));
}

TEST_F(ArchiveDecisions, EveryParameterPassed) {
  packers_[0].parms = "-a -b -c -d -e %s";
  archive("data/A.ZIP", {"file a.txt"});
  run({sb_.dos("data")});
  EXPECT_EQ(lines("unz.rec"), Lines{"[-a] [-b] [-c] [-d] [-e] [%s] [" + sb_.host("data/A.ZIP") +
                                    "] [" + sb_.host("work") + "]"});
}

TEST_F(ArchiveDecisions, NestedTestConsultsEverySlotFirstMatchWins) {
  std::string arj = unpacker("bin/unarj", "unarj.rec");
  packers_.push_back({arj, "-j", ".ARJ"});
  archive("data/A.ZIP", {"copy N.ARJ " + sb_.host("parts/N.ARJ"), "copy M.zip " + sb_.host("parts/M.ZIP")});
  archive("parts/N.ARJ", {"file n.txt"});
  archive("parts/M.ZIP", {"file m.txt"});
  RunResult r = run({sb_.dos("data")});

  std::string w = sb_.host("work");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(lines("unz.rec"), (Lines{"[-x] [" + sb_.host("data/A.ZIP") + "] [" + w + "]",
                                     "[-x] [" + w + "/M.zip] [" + w + "]"}));
  EXPECT_EQ(lines("unarj.rec"), Lines{"[-j] [" + w + "/N.ARJ] [" + w + "]"})
      << "the last configured slot is consulted for nested archives";
  EXPECT_EQ(trees().at(0), (Lines{"f m.txt", "f n.txt"}));
  EXPECT_EQ(log(), expected_log({}, 1, 1, false));
}

TEST_F(ArchiveDecisions, EmptySubdirectoriesOfTheSearch) {
  packers_.push_back({unz_, "-y", ".ARJ"});
  sb_.mkdir("data/one");
  sb_.mkdir("data/two/three");
  RunResult r = run({sb_.dos("data")});
  EXPECT_EQ(r.exit_code, 0);
  std::string walk = r.out.substr(banner_.size() + 1);
  EXPECT_EQ(walk.substr(0, walk.find("KELPO for SKORVA")), repeat("...", 6))
      << "three subdirectories, walked once for each of two slots";
  EXPECT_EQ(log(), expected_log({}, 0, 0, false));
}

// Nested archives that make themselves again, or each other, or an empty directory: a
// name met again is unpacked again, so the pair that makes each other runs until the
// nesting budget is spent; the archive left is logged with the unpackers' limit code.
TEST_F(ArchiveDecisions, SelfRecreatingNestedArchivesEnd) {
  kelpo_keys_ = "maxnested=6\n";
  std::string p = sb_.host("parts");
  archive("data/A.ZIP", {"copy SELF.ZIP " + p + "/SELF.ZIP", "copy X.ZIP " + p + "/X.ZIP",
                         "copy E.ZIP " + p + "/E.ZIP"});
  archive("parts/SELF.ZIP", {"copy SELF.ZIP " + p + "/SELF.ZIP", "file s.txt"});
  archive("parts/X.ZIP", {"copy Y.ZIP " + p + "/Y.ZIP"});
  archive("parts/Y.ZIP", {"copy X.ZIP " + p + "/X.ZIP"});
  archive("parts/E.ZIP", {"dir EMPTY", "copy E.ZIP " + p + "/E.ZIP"});
  RunResult r = run({sb_.dos("data")});

  std::string w = sb_.host("work");
  EXPECT_EQ(r.exit_code, 0);
  std::string x = "[-x] [" + w + "/X.ZIP] [" + w + "]";
  std::string y = "[-x] [" + w + "/Y.ZIP] [" + w + "]";
  EXPECT_EQ(lines("unz.rec"), (Lines{"[-x] [" + sb_.host("data/A.ZIP") + "] [" + w + "]",
                                     "[-x] [" + w + "/E.ZIP] [" + w + "]",
                                     "[-x] [" + w + "/SELF.ZIP] [" + w + "]", x, y, x, y}));
  EXPECT_EQ(log(), expected_log({"Unable to unpack: " + arg_dos("data") + "\\A.ZIP: X.ZIP  "
                                 "(Errorlevel: 4)"},
                                1, 1, false));
  // X.ZIP, made again by Y.ZIP once the budget was spent, stays a file for the scanner.
  EXPECT_EQ(trees().at(0), (Lines{"f X.ZIP", "f s.txt"}));
  EXPECT_FALSE(exists(w));
}

// With a four-character tmpdir no path below it passes the DOS work-directory test: the
// nested archive is unpacked once and never deleted, the empty directory it makes stays,
// and both walks end. (A tmpdir relative to the current directory gives the four
// characters; the drive letter must be C, the only drive.)
TEST_F(ArchiveDecisions, FourCharacterTmpdirEnds) {
  tmpdir_ = "C:WK";
  archive("data/A.ZIP", {"copy N.ZIP " + sb_.host("parts/N.ZIP"), "file a.txt"});
  archive("parts/N.ZIP", {"dir EMPTY", "file n.txt", "copy N.ZIP " + sb_.host("parts/N.ZIP")});
  archive("data/B.ZIP", {"file b.txt"});
  RunResult r = run({sb_.dos("data")});

  EXPECT_EQ(r.exit_code, 0);
  // N.ZIP, never deleted, is met once in each archive's walk: A.ZIP, N.ZIP, B.ZIP, N.ZIP.
  std::string n = "[-x] [" + sb_.host("WK/N.ZIP") + "] [" + sb_.host("WK") + "]";
  Lines unpacked = lines("unz.rec");
  ASSERT_EQ(unpacked.size(), 4u);
  EXPECT_EQ(unpacked[1], n);
  EXPECT_EQ(unpacked[3], n);
  EXPECT_EQ(log(), expected_log({}, 2, 2, false));
  EXPECT_EQ(entries_below(sb_.host("WK")), (Lines{"EMPTY", "N.ZIP", "a.txt", "b.txt", "n.txt"}));
}

class ArchiveHostile : public ArchiveTest {
 protected:
  ArchiveHostile() {
    decoy_ = sb_.host("decoy");
    plant_decoy(decoy_);
    before_ = snapshot(decoy_);
  }
  ~ArchiveHostile() override {
    EXPECT_EQ(snapshot(decoy_), before_) << "something outside the work directory changed";
    ::chmod((decoy_ + "/lockeddir").c_str(), 0755);
  }
  std::string decoy_;
  Snapshot before_;
};

TEST_F(ArchiveHostile, UnpackerWritesLinksFifosAndLockedEntries) {
  std::string d = decoy_;
  archive("data/A.ZIP", {
      "link to_decoy_dir " + d, "link to_decoy_file " + d + "/keep.txt",
      "link to_read_only " + d + "/readonly.txt", "link to_locked " + d + "/lockeddir",
      "link up ..", "link root /", "link loop .", "link SUB/back ../..",
      "link L.ZIP " + d + "/ARCHIVE.ZIP", "link P.ZIP " + d + "/pipe",
      "link dangling.zip /nonexistent/x.zip",
      "fifo Q.ZIP", "fifo SUB/pipe",
      "file RO/inner.txt locked in", "readonly RO/inner.txt", "readonly RO",
      "file HIDDEN/inner.txt unlistable", "nolist HIDDEN",
      "file ro.txt read-only", "readonly ro.txt",
      "file z.txt VIRUS last"});
  RunResult r = run({sb_.dos("data")});

  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(lines("unz.rec").size(), 1u) << "no link is handed to an unpacker";
  EXPECT_EQ(log(), expected_log({"SKORVA VIRUSALERT: " + arg_dos("data") + "\\A.ZIP"}, 1, 1, true));
  // FIFOs are never listed, so they and the directories holding them stay; as root every
  // permission check passes and the locked entries go too.
  Lines left{"Q.ZIP", "SUB", "SUB/pipe"};
  if (::geteuid() != 0) left = {"HIDDEN", "HIDDEN/inner.txt", "Q.ZIP", "RO", "RO/inner.txt", "SUB", "SUB/pipe"};
  EXPECT_EQ(entries_below(sb_.host("work")), left);
}

TEST_F(ArchiveHostile, UnpackerWritesThousandsOfFiles) {
  Lines manifest;
  for (int i = 0; i < 3000; ++i) manifest.push_back("file f" + std::to_string(i) + " x");
  for (int i = 0; i < 50; ++i) manifest.push_back("file D" + std::to_string(i) + "/g y");
  manifest.push_back("copy D49/N.ZIP " + sb_.host("parts/N.ZIP"));
  archive("data/A.ZIP", manifest);
  archive("parts/N.ZIP", {"file n.txt VIRUS"});
  RunResult r = run({sb_.dos("data")});

  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(lines("unz.rec").size(), 2u);
  EXPECT_EQ(trees().at(0).size(), 3000u + 50u * 2 + 1);
  EXPECT_EQ(log(), expected_log({"SKORVA VIRUSALERT: " + arg_dos("data") + "\\A.ZIP"}, 1, 1, true));
  EXPECT_FALSE(exists(sb_.host("work")));
}

// A relative tmpdir, made as written, keeps the deep paths in the case they have on the
// host, which keeps the path lookups of a thousand levels cheap.
TEST_F(ArchiveHostile, DeepTreesInTheWorkDirectory) {
  tmpdir_ = "C:DEEPWORK";
  std::string rel = repeat("L/", 300) + "N.ZIP";
  archive("data/A.ZIP", {"deep DEEP 1000", "copy " + rel + " " + sb_.host("parts/N.ZIP")});
  archive("parts/N.ZIP", {"file n.txt VIRUS at the bottom"});
  RunResult r = run({sb_.dos("data")});

  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(lines("unz.rec").size(), 2u);
  EXPECT_EQ(log(), expected_log({"SKORVA VIRUSALERT: " + arg_dos("data") + "\\A.ZIP"}, 1, 1, true));
  EXPECT_FALSE(exists(sb_.host("DEEPWORK")));
}

// A subdirectory deeper than the host accepts as a path is reached from descriptors like
// any other: both walks go through it and on after it, and the removal leaves nothing.
TEST_F(ArchiveHostile, SubdirectoryBeyondTheHostPathLength) {
  tmpdir_ = "C:DEEPWORK";
  archive("data/A.ZIP", {"deep AAA 25 " + std::string(200, 'n'), "copy ZZ.ZIP " + sb_.host("parts/N.ZIP"), "file zz.txt"});
  archive("parts/N.ZIP", {"file n.txt"});
  RunResult r = run({sb_.dos("data")});

  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(lines("unz.rec").size(), 2u) << "the nested archive after the deep directory";
  EXPECT_EQ(log(), expected_log({}, 1, 1, false));
  EXPECT_FALSE(exists(sb_.host("DEEPWORK")));
}

TEST_F(ArchiveHostile, SearchedTreeWithLinksLoopsAndFifos) {
  archive("data/A.ZIP", {"file a.txt"});
  archive("data/sub/B.ZIP", {"file b.txt"});
  ::symlink(sb_.host("data").c_str(), sb_.host("data/sub/loop").c_str());
  ::symlink("..", sb_.host("data/sub/up").c_str());
  ::symlink(decoy_.c_str(), sb_.host("data/decoy_dir").c_str());
  ::mkfifo(sb_.host("data/pipe.zip").c_str(), 0644);
  sb_.mkdir("data/locked");
  archive("data/locked/C.ZIP", {"file c.txt"});
  ::chmod(sb_.host("data/locked").c_str(), 0);
  RunResult r = run({sb_.dos("data"), "/list"});
  ::chmod(sb_.host("data/locked").c_str(), 0755);

  std::string d = arg_dos("data");
  EXPECT_EQ(r.exit_code, 0);
  Lines events{"Archive unpacked:  " + d + "\\A.ZIP"};
  // Root lists a directory whatever its permissions; anyone else is told it was not.
  bool root = ::geteuid() == 0;
  events.push_back(root ? "Archive unpacked:  " + d + "\\locked\\C.ZIP"
                        : "Unable to search:  " + d + "\\locked");
  events.push_back("Archive unpacked:  " + d + "\\sub\\B.ZIP");
  int n = root ? 3 : 2;
  EXPECT_EQ(log(), expected_log(events, n, n, false))
      << "no link followed, no loop, the FIFO never listed";
}

// A search a thousand levels deep. The directory argument is relative and in upper case
// as on the host, so the path lookups stay cheap.
TEST_F(ArchiveHostile, SearchedTreeThousandLevelsDeep) {
  make_deep_chain(sb_.host("DEEPDATA"), 1000);
  archive("DEEPDATA/" + repeat("d/", 1000) + "D.ZIP", {"file d.txt"});
  archive("DEEPDATA/Z.ZIP", {"file z.txt"});
  RunResult r = run({"DEEPDATA", "/list"});

  EXPECT_EQ(r.exit_code, 0);
  // Bytewise, Z.ZIP comes before the directory d.
  EXPECT_EQ(log(), expected_log({"Archive unpacked:  DEEPDATA\\Z.ZIP",
                                 "Archive unpacked:  DEEPDATA\\" + repeat("d\\", 1000) + "D.ZIP"},
                                2, 2, false));
}

}  // namespace
}  // namespace kelpo::test
