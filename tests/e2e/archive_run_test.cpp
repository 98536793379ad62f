// End to end: archive processing on fake unpackers and a fake scanner: the road of one
// archive, every log line kind, nested archives, slots, options, the scanner's codes and
// the single-archive mode.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "e2e/archive_fixture.h"

namespace kelpo::test {
namespace {

using Lines = std::vector<std::string>;

// The work directory is made as tmpdir names it, in the case it is written.
std::string host_work(const Sandbox& sb) { return sb.host("work"); }

TEST_F(ArchiveTest, RoadOfOneArchive) {
  archive("data/A.ZIP", {"file readme.txt hello", "dir docs", "file docs/guide.txt guide"});
  RunResult r = run({sb_.dos("data")});

  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(lines("unz.rec"),
            Lines{"[-x] [" + sb_.host("data/A.ZIP") + "] [" + host_work(sb_) + "]"});
  EXPECT_EQ(lines("scan.rec"), Lines{"[" + host_work(sb_) + "] [/command] [/nomem]"});
  ASSERT_EQ(trees().size(), 1u);
  EXPECT_EQ(trees()[0], (Lines{"d docs", "f docs/guide.txt", "f readme.txt"}));
  EXPECT_EQ(log(), expected_log({}, 1, 1, false));
  EXPECT_FALSE(exists(sb_.host("work"))) << "the work directory is removed at the end";
  // Screen: the line break before the unpacking, then the scanner's heading.
  std::string walk = r.out.substr(banner_.size() + 1);
  EXPECT_EQ(walk.substr(0, walk.find("KELPO for SKORVA")), "\n\nScanning with SKORVA...\n\n");
}

TEST_F(ArchiveTest, EveryLogLineKindByteForByte) {
  std::string bad = sb_.install_fake("bin/noexec", "exit 0\n");
  ::chmod(sb_.host("bin/noexec").c_str(), 0644);  // exists, cannot be started
  packers_.push_back({bad, "-y", ".ARJ"});
  archive("data/A.ZIP", {"file a.txt clean"});
  archive("data/B.ZIP", {"file partial.txt left behind", "fail 3"});
  archive("data/C.ZIP", {"copy N.ZIP " + sb_.host("nested/N.ZIP"), "file c.txt VIRUS here"});
  archive("nested/N.ZIP", {"fail 2"});
  archive("data/D.ZIP", {"signal 9"});
  archive("data/E.ARJ", {"file e.txt"});
  RunResult r = run({sb_.dos("data"), "/list"});

  std::string d = arg_dos("data");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(log(), expected_log({"Archive unpacked:  " + d + "\\A.ZIP",
                                 "Unable to unpack:  " + d + "\\B.ZIP  (Errorlevel: 3)",
                                 "Archive unpacked:  " + d + "\\C.ZIP",
                                 "Unable to unpack: " + d + "\\C.ZIP: N.ZIP  (Errorlevel: 2)",
                                 "SKORVA VIRUSALERT: " + d + "\\C.ZIP",
                                 "Unable to unpack:  " + d + "\\D.ZIP  (Errorlevel: 512)",
                                 "Unable to unpack:  " + d + "\\E.ARJ  (Errorlevel: -1)"},
                                5, 2, true));
  // A copy of B and what its failing unpacker left are scanned under B's name and removed
  // before C; the nested archive that failed stays a file for the scanner. D, killed, and
  // E, whose unpacker could not be started, are scanned as copies.
  ASSERT_EQ(trees().size(), 5u);
  EXPECT_EQ(trees()[1], (Lines{"f B.ZIP", "f partial.txt"}));
  EXPECT_EQ(trees()[2], (Lines{"f N.ZIP", "f c.txt"}));
  EXPECT_EQ(trees()[3], (Lines{"f D.ZIP"}));
  EXPECT_EQ(trees()[4], (Lines{"f E.ARJ"}));
  EXPECT_FALSE(exists(sb_.host("work")));
}

TEST_F(ArchiveTest, NestedArchivesUnpackedInPlaceAndDeleted) {
  std::string p = sb_.host("parts");
  archive("data/TOP.ZIP", {"file top.txt top", "copy L1.ZIP " + p + "/L1.ZIP",
                           "copy SUB/IN.ZIP " + p + "/IN.ZIP", "copy RO.ZIP " + p + "/RO.ZIP",
                           "readonly RO.ZIP", "copy BAD.ZIP " + p + "/BAD.ZIP", "dir EMPTY",
                           "dir SUB/EMPTIER", "file z.txt last"});
  archive("parts/L1.ZIP", {"copy L2.ZIP " + p + "/L2.ZIP", "file l1.txt one"});
  archive("parts/L2.ZIP", {"dir DEEP", "copy DEEP/L3.ZIP " + p + "/L3.ZIP"});
  archive("parts/L3.ZIP", {"file l3.txt VIRUS at depth three"});
  archive("parts/IN.ZIP", {"file in.txt inside a subdirectory"});
  archive("parts/RO.ZIP", {"file ro.txt from a read-only archive"});
  archive("parts/BAD.ZIP", {"file bad.txt partly", "fail 5"});
  RunResult r = run({sb_.dos("data")});

  std::string w = host_work(sb_);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(log(), expected_log({"Unable to unpack: " + arg_dos("data") + "\\TOP.ZIP: BAD.ZIP  "
                                 "(Errorlevel: 5)",
                                 "SKORVA VIRUSALERT: " + arg_dos("data") + "\\TOP.ZIP"},
                                1, 1, true));
  // Each nested archive once, into the directory that holds it, in listing order.
  Lines unpacked = lines("unz.rec");
  EXPECT_EQ(unpacked, (Lines{"[-x] [" + sb_.host("data/TOP.ZIP") + "] [" + w + "]",
                             "[-x] [" + w + "/BAD.ZIP] [" + w + "]",
                             "[-x] [" + w + "/L1.ZIP] [" + w + "]",
                             "[-x] [" + w + "/RO.ZIP] [" + w + "]",
                             "[-x] [" + w + "/SUB/IN.ZIP] [" + w + "/SUB]",
                             "[-x] [" + w + "/L2.ZIP] [" + w + "]",
                             "[-x] [" + w + "/DEEP/L3.ZIP] [" + w + "/DEEP]"}));
  // The scanner meets the contents, no empty directory, and no archive but the one that
  // failed.
  ASSERT_EQ(trees().size(), 1u);
  EXPECT_EQ(trees()[0], (Lines{"f BAD.ZIP", "d DEEP", "f DEEP/l3.txt", "d SUB", "f SUB/in.txt", "f bad.txt",
                               "f l1.txt", "f ro.txt", "f top.txt", "f z.txt"}));
  EXPECT_FALSE(exists(w));
}

TEST_F(ArchiveTest, SameExtensionSlotsFirstWins) {
  std::string second = unpacker("bin/unz2", "unz2.rec");
  packers_.push_back({second, "-second", ".zip"});
  archive("data/A.ZIP", {"copy N.ZIP " + sb_.host("parts/N.ZIP")});
  archive("parts/N.ZIP", {"file n.txt"});
  RunResult r = run({sb_.dos("data"), "/list"});

  std::string a = arg_dos("data") + "\\A.ZIP";
  std::string w = host_work(sb_);
  EXPECT_EQ(r.exit_code, 0);
  // The first slot's walk handles the archive and its nested one; the second slot's walk
  // passes over a name that the first slot has.
  EXPECT_EQ(log(), expected_log({"Archive unpacked:  " + a}, 1, 1, false));
  EXPECT_EQ(lines("unz.rec"), (Lines{"[-x] [" + sb_.host("data/A.ZIP") + "] [" + w + "]",
                                     "[-x] [" + w + "/N.ZIP] [" + w + "]"}));
  EXPECT_EQ(lines("unz2.rec"), Lines{});
}

TEST_F(ArchiveTest, AllAndListOptions) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string target;  // the scanner's first argument, host form
    bool listed;
  };
  archive("data/A.ZIP", {"file a.txt"});
  for (const Case& c : {Case{"none", {}, sb_.host("work"), false},
                        Case{"all", {"/all"}, sb_.host("work") + "/*.*", false},
                        Case{"list", {"/LIST"}, sb_.host("work"), true},
                        Case{"both", {"/All", "/list"}, sb_.host("work") + "/*.*", true}}) {
    SCOPED_TRACE(c.name);
    ::unlink(sb_.host("scan.rec").c_str());
    std::vector<std::string> args{sb_.dos("data")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult r = run(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(lines("scan.rec"), Lines{"[" + c.target + "] [/command] [/nomem]"});
    Lines events;
    if (c.listed) events.push_back("Archive unpacked:  " + arg_dos("data") + "\\A.ZIP");
    EXPECT_EQ(log(), expected_log(events, 1, 1, false));
  }
}

// The scanner's exit code after the scan of the work directory.
TEST_F(ArchiveTest, ScannerCodes) {
  struct Case {
    const char* name;
    std::string orders;
    int exit_code;
    std::string fatal;  // the text the run ends with, or empty for a normal end
    bool alert;
  };
  const std::string no_memory = "\nError: not enough memory to execute SKORVA";
  const std::string cancelled = "\nError: SKORVA scan cancelled.";
  const Case cases[] = {
      {"clean", "exit 0\n", 0, "", false},        {"damaged_goes_on", "exit 2\n", 0, "", false},
      {"code_6_goes_on", "exit 6\n", 0, "", false}, {"code_9_goes_on", "exit 9\n", 0, "", false},
      {"code_125_goes_on", "exit 125\n", 0, "", false},
      {"cannot_execute_126", "exit 126\n", 6, cancelled, false},
      {"not_found_127", "exit 127\n", 6, cancelled, false},
      {"failing_128", "exit 128\n", 6, cancelled, false},
      {"code_255", "exit 255\n", 6, cancelled, false},
      {"virus_3", "exit 3\n", 0, "", true},       {"virus_4", "exit 4\n", 0, "", true},
      {"suspect_8", "exit 8\n", 0, "", true},     {"no_memory", "exit 7\n", 4, no_memory, false},
      {"cancelled_1", "exit 1\n", 6, cancelled, false},
      {"cancelled_5", "exit 5\n", 6, cancelled, false},
      {"control_c", "signal 2\n", 6, cancelled, false},
      {"killed", "signal 9\n", 6, cancelled, false},
      {"not_started", "", 6, cancelled, false},
  };
  archive("data/A.ZIP", {"file a.txt", "dir SUB", "file SUB/b.txt"});
  archive("data/B.ZIP", {"file b.txt"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scanner_orders(c.orders);
    if (std::string(c.name) == "not_started") ::chmod(sb_.host("bin/skorva").c_str(), 0644);
    RunResult r = run({sb_.dos("data")});
    std::string a = arg_dos("data") + "\\A.ZIP";
    std::string b = arg_dos("data") + "\\B.ZIP";
    EXPECT_EQ(r.exit_code, c.exit_code);
    if (c.fatal.empty()) {
      Lines events;
      if (c.alert) events = {"SKORVA VIRUSALERT: " + a, "SKORVA VIRUSALERT: " + b};
      EXPECT_EQ(log(), expected_log(events, 2, 2, c.alert));
      EXPECT_FALSE(exists(sb_.host("work")));
    } else {
      // The first archive ends the run: its work files are gone, the work directory stays,
      // and the log ends with the text, without a summary.
      EXPECT_EQ(log(), log_head() + "\r\n" + c.fatal.substr(1));
      EXPECT_EQ(r.out.substr(r.out.size() - c.fatal.size()), c.fatal);
      EXPECT_EQ(entries_below(sb_.host("work")), Lines{});
      ::rmdir(sb_.host("work").c_str());
    }
  }
}

TEST_F(ArchiveTest, SingleArchiveMode) {
  struct Case {
    const char* name;
    std::string arg;             // as typed
    Lines events;                // log lines, with ARG for the argument
    int scanned;
    Lines unpacked;              // unz.rec, with ARG for the archive's host path
  };
  std::string w = sb_.host("work");
  archive("data/a.zip", {"file a.txt", "copy N.ZIP " + sb_.host("parts/N.ZIP")});
  archive("parts/N.ZIP", {"file n.txt"});
  archive("data/bad.zip", {"fail 4"});
  archive("data/x.xyz", {"file x.txt"});
  std::string second = unpacker("bin/unz2", "unz2.rec");
  packers_.push_back({second, "-b", ".ZIP"});
  const Case cases[] = {
      {"typed_lower_case", sb_.dos("data") + "\\a.zip", {"Archive unpacked:  ARG"}, 1,
       {"[-x] [" + sb_.host("data/a.zip") + "] [" + w + "]", "[-x] [" + w + "/N.ZIP] [" + w + "]"}},
      {"failing", sb_.dos("data") + "\\bad.zip", {"Unable to unpack:  ARG  (Errorlevel: 4)"}, 0,
       {"[-x] [" + sb_.host("data/bad.zip") + "] [" + w + "]"}},
      {"missing_archive", sb_.dos("data") + "\\gone.zip", {"Unable to unpack:  ARG  (Errorlevel: 9)"},
       0, {"[-x] [" + sb_.host("data/gone.zip") + "] [" + w + "]"}},
      {"no_slot_for_extension", sb_.dos("data") + "\\x.xyz",
       {"Unable to unpack:  ARG  (Errorlevel: -1)"}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(sb_.host("unz.rec").c_str());
    RunResult r = run({c.arg, "/list", sb_.dos("data")});
    EXPECT_EQ(r.exit_code, 0);
    Lines events;
    for (std::string e : c.events) events.push_back(e.replace(e.find("ARG"), 3, c.arg));
    EXPECT_EQ(log(), expected_log(events, 1, c.scanned, false));
    EXPECT_EQ(lines("unz.rec"), c.unpacked) << "the first slot of the extension, once";
    EXPECT_FALSE(exists(sb_.host("unz2.rec")));
    EXPECT_FALSE(exists(w));
  }
}

// A report that cannot be opened, or whose writes fail (a full disk), gives one warning on
// the screen; the run, its log and its exit code are those of a run without it.
TEST_F(ArchiveTest, ReportThatCannotBeWrittenGivesOneWarning) {
  archive("data/A.ZIP", {"file a.txt VIRUS"});
  archive("data/B.ZIP", {"file b.txt clean"});
  for (const std::string& path : {sb_.host("no/such/dir/report.jsonl"), std::string("/dev/full")}) {
    SCOPED_TRACE(path);
    kelpo_keys_ = "report=" + path + "\n";
    RunResult r = run({sb_.dos("data")});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(log(), expected_log({"SKORVA VIRUSALERT: " + arg_dos("data") + "\\A.ZIP"}, 2, 2, true));
    std::string warning = "\nWarning: could not write report file: " + path + "\n";
    size_t at = r.out.find(warning);
    EXPECT_NE(at, std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(warning, at + 1), std::string::npos) << "one warning\n" << r.out;
  }
}

// The report of a run on fake tools: every event as the log has it, with /list or without,
// a failed unpacker's errorlevel without a reason (the fake is no companion), and the kept
// lines of an earlier run when append is set. A nested archive is named by its path below
// the work directory, wherever the walk meets it.
TEST_F(ArchiveTest, ReportOfEveryEventOnFakeTools) {
  archive("data/A.ZIP", {"file a.txt clean"});
  archive("data/B.ZIP", {"fail 3"});
  archive("data/C.ZIP", {"copy in/N.ZIP " + sb_.host("nested/N.ZIP"), "file c.txt VIRUS here"});
  archive("nested/N.ZIP", {"signal 9"});
  kelpo_keys_ = "report=" + sb_.host("report.jsonl") + "\n";
  RunResult r = run({sb_.dos("data")});
  EXPECT_EQ(r.exit_code, 0);
  auto found = [&](const char* rel) {
    return "{\"event\": \"archive_found\", \"archive\": \"" + sb_.host(rel) + "\"}";
  };
  auto unpacked = [&](const char* rel) {
    return "{\"event\": \"archive_unpacked\", \"archive\": \"" + sb_.host(rel) + "\"}";
  };
  const Lines first{
      "{\"event\": \"run_start\", \"append\": 0, \"memscan\": 0, \"maxnested\": 4096, "
      "\"maxworkmb\": 2048, \"maxfiles\": 100000, \"verdictexit\": 0, \"all\": 0}",
      found("data/A.ZIP"), unpacked("data/A.ZIP"), found("data/B.ZIP"),
      "{\"event\": \"unable_to_unpack\", \"archive\": \"" + sb_.host("data/B.ZIP") +
          "\", \"errorlevel\": 3, \"meaning\": null, \"reason\": null}",
      found("data/C.ZIP"), unpacked("data/C.ZIP"),
      "{\"event\": \"unable_to_unpack\", \"archive\": \"" + sb_.host("data/C.ZIP") +
          "\", \"nested\": \"in/N.ZIP\", \"errorlevel\": 512, \"meaning\": \"ended_by_signal\", "
          "\"reason\": null}",
      "{\"event\": \"alert\", \"archive\": \"" + sb_.host("data/C.ZIP") +
          "\", \"member\": null, \"signature\": null}",
      "{\"event\": \"run_end\", \"archives_found\": 3, \"archives_scanned\": 2, "
      "\"not_all_unpacked\": 1, \"verdict\": \"viruses\", \"exit_code\": 0}"};
  EXPECT_EQ(report_objects("report.jsonl"), first);
  // The fake scanner is no companion: the alert line stands alone, as before.
  EXPECT_EQ(log(), expected_log({"Unable to unpack:  " + arg_dos("data") + "\\B.ZIP  (Errorlevel: 3)",
                                 "Unable to unpack: " + arg_dos("data") + "\\C.ZIP: N.ZIP  (Errorlevel: 512)",
                                 "SKORVA VIRUSALERT: " + arg_dos("data") + "\\C.ZIP"},
                                3, 2, true));

  write_ini();
  std::string ini = read_file(sb_.host("kelpo/kelpo.ini"));
  sb_.write_ini(ini.replace(ini.find("append=0"), 8, "append=1"));
  sb_.run({sb_.dos("data") + "\\A.ZIP"});
  Lines both = report_objects("report.jsonl");
  ASSERT_EQ(both.size(), first.size() + 4);
  EXPECT_EQ(Lines(both.begin(), both.begin() + static_cast<long>(first.size())), first);
  EXPECT_EQ(both.back(),
            "{\"event\": \"run_end\", \"archives_found\": 1, \"archives_scanned\": 1, "
            "\"not_all_unpacked\": 0, \"verdict\": \"clean\", \"exit_code\": 0}");
}

}  // namespace
}  // namespace kelpo::test
