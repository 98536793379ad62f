// End to end: a verdict that the log can be trusted for. No archive content may go
// unscanned while the summary says "No viruses found.": a nested archive that fails stays
// for the scanner, every nested archive is unpacked whatever its name or place, the
// budgets of a top-level archive end a nest that never runs out and say so, a top-level
// archive that fails is scanned as a copy with its leftovers under its own name, and
// verdictexit gives a script the verdict as an exit code.
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "e2e/archive_fixture.h"
#include "e2e/decoy.h"

namespace kelpo::test {
namespace {

using Lines = std::vector<std::string>;

class VerdictTest : public ArchiveTest {
 protected:
  std::string w() const { return sb_.host("work"); }
  // The record line of an unpacker run on a nested archive, its destination its directory.
  std::string nested(const std::string& rel, const std::string& dest_rel = "") const {
    return "[-x] [" + w() + "/" + rel + "] [" + w() + (dest_rel.empty() ? "" : "/" + dest_rel) + "]";
  }
  std::string top(const std::string& rel) const {
    return "[-x] [" + sb_.host(rel) + "] [" + w() + "]";
  }
  std::string a() const { return arg_dos("data") + "\\A.ZIP"; }
  std::string nested_failed(const std::string& name, int level) const {
    return "Unable to unpack: " + a() + ": " + name + "  (Errorlevel: " + std::to_string(level) + ")";
  }
  std::string alert() const { return "SKORVA VIRUSALERT: " + a(); }
};

// The unpacker fails on a nested archive: its line is logged, the file stays and the
// scanner meets it; a later pass does not hand it to an unpacker again.
TEST_F(VerdictTest, FailedNestedArchiveStaysForTheScanner) {
  struct Case {
    const char* name;
    std::string nested_name;
    std::string content;  // what the nested "archive" holds
    int level;            // the fake unpacker's errorlevel on it
    Lines tree;
  };
  packers_.push_back({unz_, "-x", ".GZ"});
  const Case cases[] = {
      // Not a manifest at all: the fake unpacker cannot read it.
      {"plain_infected_file_named_zip", "README.ZIP", "VIRUS sample, no archive\n", 8,
       {"f README.ZIP", "f ok.txt"}},
      // A member the unpacker cannot read (encrypted) after a plain one it wrote.
      {"member_it_cannot_read", "ENC.ZIP", "file plain.txt clean\nfail 3\nVIRUS encrypted\n", 3,
       {"f ENC.ZIP", "f ok.txt", "f plain.txt"}},
      {"unreadable_gz", "X.GZ", "VIRUS\x1f\x8b garbage\n", 8, {"f X.GZ", "f ok.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(sb_.host("unz.rec").c_str());
    ::unlink(sb_.host("tree.rec").c_str());
    sb_.write("parts/" + c.nested_name, c.content);
    // OK.ZIP unpacks, so a second pass walks the work directory again.
    archive("data/A.ZIP", {"copy " + c.nested_name + " " + sb_.host("parts/" + c.nested_name),
                           "copy OK.ZIP " + sb_.host("parts/OK.ZIP")});
    archive("parts/OK.ZIP", {"file ok.txt clean"});
    RunResult r = run({sb_.dos("data")});

    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(log(), expected_log({nested_failed(c.nested_name, c.level), alert()}, 1, 1, true));
    Lines unpacked = lines("unz.rec");
    EXPECT_EQ(std::count(unpacked.begin(), unpacked.end(), nested(c.nested_name)), 1)
        << "handed to an unpacker once";
    EXPECT_EQ(unpacked.size(), 3u);
    EXPECT_EQ(trees().at(0), c.tree);
    EXPECT_FALSE(exists(w()));
  }
}

// Another archive written later in the place of one that failed is a new file: it is
// unpacked. (The payload's marker lies only in what the archive unpacks to.)
TEST_F(VerdictTest, ArchiveWrittenOverAFailedOneIsUnpacked) {
  std::string p = sb_.host("parts");
  sb_.write("parts/payload", "VIRUS in the second BAD.ZIP\n");
  archive("parts/BAD.ZIP", {"fail 2"});
  archive("parts/C.ZIP", {"copy BAD.ZIP " + p + "/GOOD.ZIP"});
  archive("parts/GOOD.ZIP", {"copy g.txt " + p + "/payload"});
  archive("data/A.ZIP", {"copy BAD.ZIP " + p + "/BAD.ZIP", "copy C.ZIP " + p + "/C.ZIP"});
  RunResult r = run({sb_.dos("data")});

  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(log(), expected_log({nested_failed("BAD.ZIP", 2), alert()}, 1, 1, true));
  EXPECT_EQ(lines("unz.rec"),
            (Lines{top("data/A.ZIP"), nested("BAD.ZIP"), nested("C.ZIP"), nested("BAD.ZIP")}));
  EXPECT_EQ(trees().at(0), Lines{"f g.txt"});
}

// A nested archive that the listing no longer reaches is unpacked by a further pass.
TEST_F(VerdictTest, EveryNestedArchiveUnpackedWhateverItsNameOrPlace) {
  struct Case {
    const char* name;
    Lines outer;  // manifest of A.ZIP
    Lines unpacked;
    Lines tree;
  };
  std::string p = sb_.host("parts");
  archive("parts/B1.ZIP", {"file b.txt clean"});
  archive("parts/C.ZIP", {"copy B.ZIP " + p + "/B2.ZIP"});
  archive("parts/B2.ZIP", {"file v.txt VIRUS in the second B.ZIP"});
  archive("parts/Z.ZIP", {"copy SUB/IN.ZIP " + p + "/IN.ZIP"});
  archive("parts/IN.ZIP", {"file in.txt VIRUS below"});
  archive("parts/SELF.ZIP", {"copy B.ZIP " + p + "/B2.ZIP"});
  const Case cases[] = {
      // The second B.ZIP takes a name that the listing has returned already.
      {"name_returned_before",
       {"copy B.ZIP " + p + "/B1.ZIP", "copy C.ZIP " + p + "/C.ZIP"},
       {top("data/A.ZIP"), nested("B.ZIP"), nested("C.ZIP"), nested("B.ZIP")},
       {"f b.txt", "f v.txt"}},
      // Z.ZIP writes into SUB, which the walk has left already.
      {"written_where_the_walk_has_been",
       {"file SUB/s.txt", "copy Z.ZIP " + p + "/Z.ZIP"},
       {top("data/A.ZIP"), nested("Z.ZIP"), nested("SUB/IN.ZIP", "SUB")},
       {"d SUB", "f SUB/in.txt", "f SUB/s.txt"}},
      // B.ZIP holds another B.ZIP, which its unpacker writes over the archive it unpacks.
      {"written_over_the_archive_itself",
       {"copy B.ZIP " + p + "/SELF.ZIP"},
       {top("data/A.ZIP"), nested("B.ZIP"), nested("B.ZIP")},
       {"f v.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(sb_.host("unz.rec").c_str());
    ::unlink(sb_.host("tree.rec").c_str());
    archive("data/A.ZIP", c.outer);
    RunResult r = run({sb_.dos("data")});

    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(log(), expected_log({alert()}, 1, 1, true));
    EXPECT_EQ(lines("unz.rec"), c.unpacked);
    EXPECT_EQ(trees().at(0), c.tree);
  }
}

// A nested archive's unpacker swaps the directory being walked for a link to a decoy: the
// pass cannot go on along that path, but the nested archives that it had not reached yet
// are unpacked by a further pass from the work directory held, and the decoy is left alone.
TEST_F(VerdictTest, NestedArchivesLeftWhenAnUnpackerSwapsTheWalkedDirectoryAreUnpacked) {
  plant_decoy(sb_.host("decoy"));
  Snapshot decoy = snapshot(sb_.host("decoy"));
  std::string changer = sb_.host("bin/changer");
  write_file(changer, read_file(std::string(FAKES_DIR) + "/tree_changer"));
  ::chmod(changer.c_str(), 0755);
  std::string p = sb_.host("parts");
  // Moved a second time, the moved directory is in the way: that run fails.
  packers_.push_back({sb_.dos("bin/changer"),
                      "mv," + w() + "/sub," + w() + "/moved link," + w() + "/sub," + sb_.host("decoy"),
                      ".TAR"});
  sb_.write("parts/N.TAR", "no archive\n");
  sb_.write("parts/payload", "VIRUS in Z.ZIP\n");
  archive("parts/Z.ZIP", {"copy v.txt " + p + "/payload"});
  archive("data/A.ZIP", {"copy sub/N.TAR " + p + "/N.TAR", "copy zz/Z.ZIP " + p + "/Z.ZIP"});
  kelpo_keys_ = "verdictexit=1\n";
  RunResult r = run({sb_.dos("data")});

  EXPECT_EQ(r.exit_code, 11);
  EXPECT_EQ(log(), expected_log({nested_failed("N.TAR", 9), alert()}, 1, 1, true));
  EXPECT_EQ(lines("unz.rec"), (Lines{top("data/A.ZIP"), nested("zz/Z.ZIP", "zz")}));
  EXPECT_EQ(trees().at(0), (Lines{"d moved", "f moved/N.TAR", "l sub", "d zz", "f zz/v.txt"}));
  EXPECT_EQ(snapshot(sb_.host("decoy")), decoy);
  ::chmod((sb_.host("decoy") + "/lockeddir").c_str(), 0755);
}

// A budget spent: no further nested archive of that top-level archive is unpacked, the
// first one left is logged with errorlevel 4, the scanner runs over what lies there, and
// the next top-level archive has its budgets whole again.
TEST_F(VerdictTest, BudgetsPerTopLevelArchive) {
  struct Case {
    const char* name;
    std::string keys;
    Lines a_manifest;
    int a_unpacks;          // nested unpacks of A.ZIP
    std::string left;       // the nested archive named in the line
    Lines a_tree;
  };
  std::string p = sb_.host("parts");
  Lines many;
  for (int i = 0; i < 8; ++i) {
    std::string n = "N" + std::to_string(i) + ".ZIP";
    many.push_back("copy " + n + " " + p + "/" + n);
    archive("parts/" + n, {"file n" + std::to_string(i) + ".txt"});
  }
  // Levels that multiply: two L1 below A.ZIP, two L2 in each, 400 KiB in each L2.
  sb_.write("parts/big", std::string(400 << 10, 'x'));
  archive("parts/L1.ZIP", {"copy X/L2.ZIP " + p + "/L2.ZIP", "copy Y/L2.ZIP " + p + "/L2.ZIP"});
  archive("parts/L2.ZIP", {"copy big.bin " + p + "/big"});
  Lines levels{"copy D0/L1.ZIP " + p + "/L1.ZIP", "copy D1/L1.ZIP " + p + "/L1.ZIP"};
  const Case cases[] = {
      {"maxnested", "maxnested=3\n", many, 3, "N3.ZIP",
       {"f N3.ZIP", "f N4.ZIP", "f N5.ZIP", "f N6.ZIP", "f N7.ZIP", "f n0.txt", "f n1.txt", "f n2.txt"}},
      // 1 MiB is passed once the listings have seen three of the four big files.
      {"maxworkmb", "maxworkmb=1\n", levels, 5, "L2.ZIP",
       {"d D0", "d D0/X", "f D0/X/big.bin", "d D0/Y", "f D0/Y/big.bin", "d D1", "d D1/X",
        "f D1/X/big.bin", "d D1/Y", "f D1/Y/L2.ZIP"}},
  };
  archive("data/B.ZIP", {"copy M.ZIP " + p + "/M.ZIP"});
  archive("parts/M.ZIP", {"file m.txt"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(sb_.host("unz.rec").c_str());
    ::unlink(sb_.host("tree.rec").c_str());
    kelpo_keys_ = c.keys;
    archive("data/A.ZIP", c.a_manifest);
    RunResult r = run({sb_.dos("data")});

    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(log(), expected_log({nested_failed(c.left, 4)}, 2, 2, false));
    Lines unpacked = lines("unz.rec");
    // A.ZIP, its nested unpacks, B.ZIP and M.ZIP.
    EXPECT_EQ(unpacked.size(), static_cast<size_t>(c.a_unpacks) + 3);
    EXPECT_EQ(unpacked.back(), nested("M.ZIP"));
    ASSERT_EQ(trees().size(), 2u);
    EXPECT_EQ(trees()[0], c.a_tree);
    EXPECT_EQ(trees()[1], Lines{"f m.txt"});
    EXPECT_FALSE(exists(w()));
  }
}

// A top-level archive whose unpacker fails: a copy of it goes into the work directory under
// its own name, beside what the unpacker left, and all of it is scanned under its name,
// then removed before the next archive; the copy is never handed to an unpacker, and it
// counts as found, not scanned. A copy that would pass maxworkmb is not made.
TEST_F(VerdictTest, FailedArchiveScannedAsACopyWithItsLeftovers) {
  struct Case {
    const char* name;
    std::string b_content;  // the text of B.ZIP, a manifest of the fake unpacker
    bool single;            // B.ZIP named on the command line
    std::string keys;
    Lines events;
    Lines unpacked;
    std::vector<Lines> trees;
  };
  std::string p = sb_.host("parts");
  archive("parts/N.ZIP", {"file n.txt VIRUS in a nested archive of the leftovers"});
  archive("parts/M.ZIP", {"file m.txt member"});
  archive("data/C.ZIP", {"file c.txt clean"});
  std::string b = arg_dos("data") + "\\B.ZIP";
  std::string b_typed = sb_.dos("data") + "\\B.ZIP";
  // The marker lies in B.ZIP's own bytes after the order that fails: only a scanner that
  // reads the archive itself finds it, as one that reads zips finds a sample in a zip
  // whose unpacking hit a limit.
  std::string refused = "fail 4\nfile v.txt VIRUS\n";
  std::string big = refused + std::string(1 << 20, '.') + "\n";
  const Case cases[] = {
      {"damaged_before_clean", "file v.txt VIRUS\nfail 3\n", false, "",
       {"Unable to unpack:  " + b + "  (Errorlevel: 3)", "SKORVA VIRUSALERT: " + b},
       {top("data/B.ZIP"), top("data/C.ZIP")}, {{"f B.ZIP", "f v.txt"}, {"f c.txt"}}},
      {"leftover_nested_archive", "copy N.ZIP " + p + "/N.ZIP\nfail 2\n", false, "",
       {"Unable to unpack:  " + b + "  (Errorlevel: 2)", "SKORVA VIRUSALERT: " + b},
       {top("data/B.ZIP"), nested("N.ZIP"), top("data/C.ZIP")},
       {{"f B.ZIP", "f n.txt"}, {"f c.txt"}}},
      {"nothing_left_the_copy_alone_is_clean", "fail 5\n", false, "",
       {"Unable to unpack:  " + b + "  (Errorlevel: 5)"},
       {top("data/B.ZIP"), top("data/C.ZIP")}, {{"f B.ZIP"}, {"f c.txt"}}},
      {"nothing_left_the_copy_alerts", refused, false, "",
       {"Unable to unpack:  " + b + "  (Errorlevel: 4)", "SKORVA VIRUSALERT: " + b},
       {top("data/B.ZIP"), top("data/C.ZIP")}, {{"f B.ZIP"}, {"f c.txt"}}},
      // A member of the archive's own name is a nested archive like any other; the copy
      // takes the DOS numeric tail and stays a file.
      {"member_of_the_archives_name", "copy B.ZIP " + p + "/M.ZIP\nfail 3\n", false, "",
       {"Unable to unpack:  " + b + "  (Errorlevel: 3)"},
       {top("data/B.ZIP"), nested("B.ZIP"), top("data/C.ZIP")},
       {{"f B~1.ZIP", "f m.txt"}, {"f c.txt"}}},
      {"copy_past_maxworkmb_not_made", big, false, "maxworkmb=1\n",
       {"Unable to unpack:  " + b + "  (Errorlevel: 4)"},
       {top("data/B.ZIP"), top("data/C.ZIP")}, {{"f c.txt"}}},
      {"single_archive", "file v.txt VIRUS\nfail 3\n", true, "",
       {"Unable to unpack:  " + b_typed + "  (Errorlevel: 3)", "SKORVA VIRUSALERT: " + b_typed},
       {top("data/B.ZIP")}, {{"f B.ZIP", "f v.txt"}}},
      {"single_archive_the_copy_alerts", refused, true, "",
       {"Unable to unpack:  " + b_typed + "  (Errorlevel: 4)", "SKORVA VIRUSALERT: " + b_typed},
       {top("data/B.ZIP")}, {{"f B.ZIP"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(sb_.host("unz.rec").c_str());
    ::unlink(sb_.host("tree.rec").c_str());
    kelpo_keys_ = c.keys;
    sb_.write("data/B.ZIP", c.b_content);
    ::chmod(sb_.host("data/B.ZIP").c_str(), 0444);
    Snapshot before = snapshot(sb_.host("data"));
    RunResult r = run({c.single ? b_typed : sb_.dos("data")});

    bool virus = c.events.size() > 1;
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(log(), expected_log(c.events, c.single ? 1 : 2, c.single ? 0 : 1, virus));
    EXPECT_EQ(lines("unz.rec"), c.unpacked);
    EXPECT_EQ(trees(), c.trees);
    EXPECT_EQ(snapshot(sb_.host("data")), before) << "the user's archive stays as it was";
    EXPECT_FALSE(exists(w()));
    ::chmod(sb_.host("data/B.ZIP").c_str(), 0644);
  }
}

// verdictexit chooses exit codes that tell the verdict of a run that ends normally.
TEST_F(VerdictTest, VerdictExitCodes) {
  struct Case {
    const char* name;
    std::string keys;
    Lines a_manifest;
    int exit_code;
  };
  std::string p = sb_.host("parts");
  archive("parts/BAD.ZIP", {"fail 2"});
  archive("parts/N.ZIP", {"file n.txt"});
  const Case cases[] = {
      {"off_clean", "", {"file a.txt"}, 0},
      {"off_virus", "", {"file a.txt VIRUS"}, 0},
      {"off_not_unpacked", "", {"copy BAD.ZIP " + p + "/BAD.ZIP"}, 0},
      {"on_clean", "verdictexit=1\n", {"file a.txt"}, 0},
      {"on_virus", "verdictexit=1\n", {"file a.txt VIRUS"}, 11},
      {"on_virus_beats_not_unpacked", "verdictexit=1\n",
       {"file a.txt VIRUS", "copy BAD.ZIP " + p + "/BAD.ZIP"}, 11},
      {"on_nested_not_unpacked", "verdictexit=1\n", {"copy BAD.ZIP " + p + "/BAD.ZIP"}, 12},
      {"on_top_level_not_unpacked", "verdictexit=1\n", {"fail 1"}, 12},
      {"on_left_by_budget", "verdictexit=1\nmaxnested=0\n", {"copy N.ZIP " + p + "/N.ZIP"}, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    kelpo_keys_ = c.keys;
    archive("data/A.ZIP", c.a_manifest);
    RunResult r = run({sb_.dos("data")});
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_TRUE(log().ends_with(".\r\n\r\n")) << "a normal end, with the summary";
  }
}

}  // namespace
}  // namespace kelpo::test
