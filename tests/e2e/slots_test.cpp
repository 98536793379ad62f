// The packer table on this host: any number of slots, several extensions per slot, names
// kept as written, and host paths in kelpo.ini.
#include <string>
#include <vector>

#include "e2e/archive_fixture.h"

namespace kelpo::test {
namespace {

using Lines = std::vector<std::string>;

// Six slots, each with its own recording unpacker. The tree holds names of every slot,
// mixed case and several dots among them; a name that two slots match goes to the first.
TEST_F(ArchiveTest, SixSlotsWithExtensionLists) {
  packers_.clear();
  const std::vector<std::string> extensions = {".zip .JAR .tar.gz", "", ".gz .7z", ".zip",
                                               ".rar", ".cab"};
  for (size_t i = 0; i < extensions.size(); ++i) {
    std::string n = std::to_string(i + 1);
    packers_.push_back({unpacker("bin/u" + n, "u" + n + ".rec"), "-s" + n, extensions[i]});
  }
  std::string p = sb_.host("parts");
  archive("data/a.zip", {"file a.txt", "copy in/N.TAR.GZ " + p + "/N.TAR.GZ",
                         "copy in/m.cab " + p + "/m.cab"});
  archive("parts/N.TAR.GZ", {"file n.txt VIRUS"});
  archive("parts/m.cab", {"file m.txt"});
  archive("data/Lib.Final.Jar", {"file lib.txt"});
  archive("data/sub/c.Tar.Gz", {"file c.txt"});
  archive("data/sub/d.gz", {"file d.txt"});
  archive("data/e.7Z", {"file e.txt"});
  archive("data/f.targz", {"file f.txt"});
  archive("data/g.RAR", {"file g.txt"});
  archive("data/h.cab", {"file h.txt"});
  RunResult r = run({sb_.dos("data"), "/list"});

  std::string d = arg_dos("data");
  std::string w = sb_.host("work");
  auto top = [&](const std::string& rel) { return "[" + sb_.host("data/" + rel) + "] [" + w + "]"; };
  EXPECT_EQ(r.exit_code, 0) << r.out;
  // One walk per slot, in slot order; each handles every extension of its list.
  EXPECT_EQ(log(), expected_log({"Archive unpacked:  " + d + "\\Lib.Final.Jar",
                                 "Archive unpacked:  " + d + "\\a.zip",
                                 "SKORVA VIRUSALERT: " + d + "\\a.zip",
                                 "Archive unpacked:  " + d + "\\sub\\c.Tar.Gz",
                                 "Archive unpacked:  " + d + "\\e.7Z",
                                 "Archive unpacked:  " + d + "\\sub\\d.gz",
                                 "Archive unpacked:  " + d + "\\g.RAR",
                                 "Archive unpacked:  " + d + "\\h.cab"},
                                7, 7, true));
  EXPECT_EQ(lines("u1.rec"), (Lines{"[-s1] " + top("Lib.Final.Jar"), "[-s1] " + top("a.zip"),
                                    "[-s1] [" + w + "/in/N.TAR.GZ] [" + w + "/in]",
                                    "[-s1] " + top("sub/c.Tar.Gz")}));
  EXPECT_EQ(lines("u2.rec"), Lines{}) << "an empty extension list handles nothing";
  EXPECT_EQ(lines("u3.rec"), (Lines{"[-s3] " + top("e.7Z"), "[-s3] " + top("sub/d.gz")}));
  EXPECT_EQ(lines("u4.rec"), Lines{}) << ".zip belongs to the first slot";
  EXPECT_EQ(lines("u5.rec"), (Lines{"[-s5] " + top("g.RAR")}));
  // A slot beyond the fourth serves nested archives as well as the search.
  EXPECT_EQ(lines("u6.rec"), (Lines{"[-s6] [" + w + "/in/m.cab] [" + w + "/in]",
                                    "[-s6] " + top("h.cab")}));
}

// A single archive argument picks the first slot that lists its extension, inner dots
// and case included.
TEST_F(ArchiveTest, SingleArchiveByExtensionList) {
  std::string second = unpacker("bin/unz2", "unz2.rec");
  packers_ = {{unz_, "-x", ".zip .jar"}, {second, "-y", ".7z .Tar.Gz .gz"}};
  archive("data/Pack.v2.tar.gz", {"file p.txt VIRUS"});
  RunResult r = run({sb_.dos("data/Pack.v2.tar.gz"), "/list"});

  std::string a = sb_.dos("data/Pack.v2.tar.gz");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(log(), expected_log({"Archive unpacked:  " + a, "SKORVA VIRUSALERT: " + a}, 1, 1, true));
  EXPECT_EQ(lines("unz.rec"), Lines{});
  EXPECT_EQ(lines("unz2.rec"),
            Lines{"[-y] [" + sb_.host("data/Pack.v2.tar.gz") + "] [" + sb_.host("work") + "]"});
}

// Sibling directories that differ only in case: the one written is searched and shown
// as written; a path written in another case than any entry is still found.
TEST_F(ArchiveTest, DirectoryArgumentWithCaseSibling) {
  archive("tree/A.ZIP", {"file a.txt VIRUS"});
  archive("TREE/B.ZIP", {"file b.txt clean"});
  archive("Other/C.ZIP", {"file c.txt clean"});
  RunResult r = run({sb_.dos("tree"), sb_.dos("OTHER"), "/list"});

  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(log(), expected_log({"Archive unpacked:  " + sb_.dos("tree") + "\\A.ZIP",
                                 "SKORVA VIRUSALERT: " + sb_.dos("tree") + "\\A.ZIP",
                                 "Archive unpacked:  " + sb_.dos("OTHER") + "\\C.ZIP"},
                                2, 2, true));
  EXPECT_EQ(lines("unz.rec"),
            (Lines{"[-x] [" + sb_.host("tree/A.ZIP") + "] [" + sb_.host("work") + "]",
                   "[-x] [" + sb_.host("Other/C.ZIP") + "] [" + sb_.host("work") + "]"}));
}

// A tmpdir in mixed case is made and named as written.
TEST_F(ArchiveTest, TmpdirKeepsItsCase) {
  tmpdir_ = sb_.dos("Work-Dir");
  archive("data/A.ZIP", {"file a.txt"});
  RunResult r = run({sb_.dos("data")});

  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(lines("scan.rec"), Lines{"[" + sb_.host("Work-Dir") + "] [/command] [/nomem]"});
  EXPECT_FALSE(exists(sb_.host("Work-Dir")));
  EXPECT_FALSE(exists(sb_.host("WORK-DIR")));
}

// scanner, packer and tmpdir values that begin with "/" are host paths on drive C:.
TEST_F(ArchiveTest, HostPathsInKelpoIni) {
  std::string ini = "[KELPO]\nscanner=" + sb_.host("bin/skorva") + "\nappend=0\nmemscan=0\ntmpdir=" +
                    sb_.host("var/kelpo-work") + "\n\n[Packer1]\npacker=" + sb_.host("bin/unz") +
                    "\nparms=-x\nextension=.zip\n\n";
  sb_.mkdir("var");
  archive("data/A.ZIP", {"file a.txt VIRUS"});
  sb_.write_ini(ini);
  RunResult r = sb_.run({sb_.dos("data")});

  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(lines("scan.rec"), Lines{"[" + sb_.host("var/kelpo-work") + "] [/command] [/nomem]"});
  EXPECT_EQ(log(), expected_log({"SKORVA VIRUSALERT: " + arg_dos("data") + "\\A.ZIP"}, 1, 1, true));
  EXPECT_FALSE(exists(sb_.host("var/kelpo-work")));
}

}  // namespace
}  // namespace kelpo::test
