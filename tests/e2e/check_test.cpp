// kelpo /check end to end: what it shows of a kelpo.ini, its exit code, the live test of
// the scanner and of each .zip slot, the warnings about values read otherwise than meant,
// and that it makes nothing outside its own temporary directory (in $TMPDIR, here the
// sandbox's tmp), which it removes, and writes no log.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "e2e/archive_fixture.h"
#include "e2e/decoy.h"
#include "e2e/sandbox.h"

namespace kelpo::test {
namespace {

using Lines = std::vector<std::string>;

// Base fixture for the whole suite. The two fakes write each call to a record file, and the tests
// read those files afterwards, so what the check started is proved from outside KELPO and not from
// its own report. LiveFailure and ValueWarning build on it and swap in their own scanner, unpacker
// or kelpo.ini.
class CheckTest : public testing::Test {
 protected:
  CheckTest() {
    // A scanner of the SKORVA convention: exit code 3 for a tree that holds the test file.
    scanner_ = sb_.install_fake("bin/skorva", "record " + sb_.host("scan.rec") + "\nscan ANTIVIRUS-TEST-FILE 3\n");
    // This fake has a record order and nothing else. Starting it therefore leaves unz.rec behind,
    // and expect_nothing_done() takes the absence of that file as proof that it never ran.
    unpacker_ = sb_.install_fake("bin/unz", "record " + sb_.host("unz.rec") + "\n");
    sb_.mkdir("tmp");
  }

  // kelpo /check with its temporary directory in the sandbox's tmp, which it must leave
  // as it found it: empty.
  RunResult check(const std::vector<std::string>& args) const {
    // TMPDIR is set for this one process and not for the test itself. Tests that start a real run
    // call sb_.run() directly and so do without it.
    RunOptions o;
    o.env.push_back({"TMPDIR", sb_.host("tmp")});
    RunResult r = sb_.run(args, o);
    // EXPECT and not ASSERT: GoogleTest's ASSERT macros return without a value and do not compile
    // in a function that returns a RunResult. The caller thus gets the result even when a check
    // here has failed.
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(entries_below(sb_.host("tmp")), Lines{}) << "the check's temporary directory is left";
    return r;
  }

  // The screen after the banner line.
  std::string report(const RunResult& r) const { return r.out.substr(r.out.find('\n') + 1); }

  // Puts a built program into the sandbox and returns the DOS name for a scanner= or packer= line.
  // The copy is written through the host path, and the chmod gives it the execute permission that
  // KELPO needs to start it.
  std::string copy_tool(const std::string& from, const std::string& rel) const {
    std::string to = sb_.host(rel);
    write_file(to, read_file(from));
    ::chmod(to.c_str(), 0755);
    return sb_.dos(rel);
  }

  // No log, no work directory; the scanner, if it ran, was given a work directory of the
  // check's own temporary directory, as a run gives its own; no unpacker ran.
  void expect_nothing_done() const {
    // Most tests name "work" as tmpdir=, so its absence shows that the check judged the directory
    // without making it.
    EXPECT_FALSE(exists(sb_.host("kelpo/kelpo.log")));
    EXPECT_FALSE(exists(sb_.host("work")));
    // regex_match must cover the whole recorded line, so an extra argument fails as surely as a
    // wrong directory. A line such as "[<tmp>/kelpo-check-aB3xY9/work] [/command] [/nomem]"
    // passes; the configured work directory in the first place does not.
    std::regex call("\\[" + sb_.host("tmp") + "/kelpo-check-[A-Za-z0-9]{6}/work\\] \\[/command\\] \\[/nomem\\]");
    // A scanner that was never started leaves no scan.rec. split_lines() then gives an empty list
    // and the loop has nothing to object to, which is right for tests whose scanner cannot be
    // found.
    for (const std::string& line : Lines(split_lines(sb_.host("scan.rec"))))
      EXPECT_TRUE(std::regex_match(line, call)) << line;
    EXPECT_FALSE(exists(sb_.host("unz.rec"))) << "an unpacker was started";
  }

  // Takes a path, not a text. A piece counts as a line when a line feed ends it: "a\nb\n" gives
  // two entries, "a\nb" gives just "a". A missing file gives an empty list, the same as an empty
  // file.
  static Lines split_lines(const std::string& path) {
    Lines out;
    if (!exists(path)) return out;
    std::string text = read_file(path);
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      out.push_back(text.substr(start, end - start));
    return out;
  }

  Sandbox sb_;
  // The names as install_fake() returned them. Tests write them into kelpo.ini and expect the same
  // spelling in the report, unlike tmpdir, which may be written as a host path and is shown in its
  // DOS form.
  std::string scanner_, unpacker_;
};

// The .zip slot's unpacker is the real kelpo-unpack: the live test unpacks a real zip.
TEST_F(CheckTest, SoundIniShowsWhatWasReadAndExitsZero) {
  std::string zip_unpacker = copy_tool(KELPO_UNPACK, "bin/kelpo-unpack");
  // [Packer1] is the slot that takes .zip and so gets the live test. [Packer2] takes .tar.gz and
  // points at the recording fake, so a live test of the wrong slot would show up as unz.rec.
  sb_.write_ini("[KELPO]\nscanner=" + scanner_ + "\ntmpdir=" + sb_.host("work") +
                "\nmemscan=0\nappend=1\nmaxworkmb=64\nverdictexit=1\nreport=" + sb_.host("report.jsonl") +
                "\n\n[Packer1]\npacker=" + zip_unpacker +
                "\nparms=-x --max-bytes 2G\nextension=.zip .JAR\n\n[Packer2]\npacker=" + unpacker_ +
                "\nparms=-y\nextension=.tar.gz\n\n");
  RunResult r = check({"/CHECK", sb_.dos("data")});

  EXPECT_EQ(r.exit_code, 0) << r.out;
  // The whole screen is compared, so a new or reordered line fails here. maxnested and maxfiles
  // are not in the kelpo.ini above: their lines show the defaults, 4096 and 100000. Each parameter
  // of parms is quoted by itself, which makes the splitting visible.
  EXPECT_EQ(report(r), "Settings read from " + sb_.dos("kelpo") + "\\kelpo.ini:\n\n"
                       "[KELPO]\n"
                       "  scanner = " + scanner_ + "  (found)\n"
                       "  tmpdir = " + sb_.dos("work") + "\n"
                       "  memscan = 0\n"
                       "  append = 1\n"
                       "  maxnested = 4096\n"
                       "  maxworkmb = 64\n"
                       "  maxfiles = 100000\n"
                       "  verdictexit = 1\n"
                       "  report = " + sb_.host("report.jsonl") + "\n"
                       "[Packer1]\n"
                       "  packer = " + zip_unpacker + "  (found)\n"
                       "  parms = \"-x\" \"--max-bytes\" \"2G\"\n"
                       "  extension = .zip .JAR\n"
                       "[Packer2]\n"
                       "  packer = " + unpacker_ + "  (found)\n"
                       "  parms = \"-y\"\n"
                       "  extension = .tar.gz\n"
                       "\nLive test:\n"
                       "  scanner: exit code 3 for the anti-virus test file (an alert)\n"
                       "  [Packer1] unpacked a zip of it (exit code 0), then the scanner: exit code 3 (an alert)\n"
                       "\nNo warnings.\n");
  EXPECT_EQ(split_lines(sb_.host("scan.rec")).size(), 2u) << "the scanner, then the scanner after the unpack";
  expect_nothing_done();
  EXPECT_FALSE(exists(sb_.host("report.jsonl"))) << "the report is written by runs only";
}

// One kelpo.ini with every mistake that a run passes over in silence; each is listed.
TEST_F(CheckTest, EveryMistakeIsListedAndExitsTen) {
  sb_.mkdir("bin/unpackdir");
  // The line numbers in the warnings follow from this text: 1 [KELPO], 2 scanner with a blank at
  // its end, 3 tmpdir, 4 empty, 5 memscan=0, 6 the indented header, 7 the real [Packer1]. Adding a
  // line near the top means changing the numbers expected below. The text ends without a line feed
  // on purpose.
  sb_.write_ini("[KELPO]\nscanner=" + scanner_ + " \ntmpdir=" + sb_.dos("work") + "\n\nmemscan=0\n"
                " [Packer1]\n[Packer1]\npacker=" + sb_.dos("bin/unpackdir") +
                "\nparms=-x  -y\nextension=zip .gz\n\n[Packer2]\npacker=" + sb_.dos("bin/none") +
                "\nparms=-x\nextension=.tar.gz\n\n[Packer3]\npacker=" + unpacker_ +
                "\nparms=-x\nextension=.7z");
  RunResult r = check({"/check"});

  EXPECT_EQ(r.exit_code, 10) << r.out;
  std::string out = report(r);
  // A range-for over a braced list needs elements of one type, so bare literals are wrapped in
  // std::string beside the concatenated ones. The closing entry, the count of 11, matters as much
  // as the texts: it fails when a further warning appears that no entry names.
  for (const std::string& warning :
       {"  scanner " + scanner_ + "  is not found: a run ends with exit code 1\n",
        "  [Packer1] packer " + sb_.dos("bin/unpackdir") + " is a directory, no program: a run ends with exit code 2\n",
        "  [Packer2] packer " + sb_.dos("bin/none") + " is not found: a run ends with exit code 2\n",
        std::string("  [Packer1] parms holds an empty parameter"),
        std::string("  [Packer1] extension \"zip\" has no full stop: no name matches it\n"),
        std::string("  [Packer2] extension .tar.gz is never used: [Packer1] takes every such name first (.gz)\n"),
        std::string("  line 2: the value ends in a blank, which belongs to the value\n"),
        std::string("  line 5 is not read: the empty line above it ended section [KELPO]\n"),
        std::string("  line 6 \" [Packer1]\" is no section header"),
        std::string("  the last line \"extension=.7z\" has no line feed after it: it is not read\n"),
        // The key line that is not read leaves the slot the default extension "not".
        std::string("  [Packer3] extension \"not\" has no full stop: no name matches it\n"),
        std::string("\n11 warning(s).\n")})
    EXPECT_NE(out.find(warning), std::string::npos) << warning << "\n" << out;
  EXPECT_NE(out.find("  packer = " + sb_.dos("bin/unpackdir") + "  (a directory)\n"), std::string::npos);
  // "-x  -y" has two blanks, and each blank separates, so an empty parameter stands between the
  // two.
  EXPECT_NE(out.find("  parms = \"-x\" \"\" \"-y\"\n"), std::string::npos) << "parms as split";
  // The file says memscan=0 but below the empty line that ends the section, so the default 1 is
  // what the report must show.
  EXPECT_NE(out.find("  memscan = 1\n"), std::string::npos) << "memscan after the empty line is not read";
  expect_nothing_done();
}

// Each row holds a single mistake. The check must warn of it, and then a plain run on the same
// kelpo.ini must end with the very code the warning named, so that message and behaviour cannot
// drift apart. The rows share one sandbox, and each replaces the kelpo.ini of the row before.
TEST_F(CheckTest, WhatARunWouldRefuse) {
  struct Case {
    const char* name;
    std::string ini;  // written without kelpo.ini when empty
    std::string warning;
    int run_code;  // what a run on the same kelpo.ini ends with, as the warning says
  };
  for (const Case& c :
       {Case{"no_ini", "", "  " + sb_.dos("kelpo") + "\\kelpo.ini cannot be read: a run ends with exit code 1\n", 1},
        Case{"no_scanner", "[KELPO]\ntmpdir=C:\\TMP\\K\n\n[Packer1]\npacker=" + unpacker_ + "\nextension=.arj\n\n",
             "  [KELPO] has no scanner= line: a run ends with exit code 1\n", 1},
        Case{"no_tmpdir", "[KELPO]\nscanner=" + scanner_ + "\n\n[Packer1]\npacker=" + unpacker_ + "\nextension=.arj\n\n",
             "  [KELPO] has no tmpdir= line (or its value begins with $): a run ends with exit code 10\n", 10},
        Case{"other_drive", "[KELPO]\nscanner=" + scanner_ + "\ntmpdir=D:\\TMP\n\n[Packer1]\npacker=" + unpacker_ + "\nextension=.arj\n\n",
             "  tmpdir D:\\TMP names no drive (C: is the only one): a run ends with exit code 8\n", 8},
        Case{"no_subdirectory", "[KELPO]\nscanner=" + scanner_ + "\ntmpdir=C:\\\n\n[Packer1]\npacker=" + unpacker_ + "\nextension=.arj\n\n",
             "  tmpdir C:\\ names no subdirectory: a run ends with exit code 9\n", 9},
        Case{"no_packer", "[KELPO]\nscanner=" + scanner_ + "\ntmpdir=C:\\TMP\\K\n\n",
             "  [Packer1] has no packer= line: a run ends with exit code 10\n", 10}}) {
    if (c.ini.empty())
      ::unlink(sb_.host("kelpo/kelpo.ini").c_str());
    else
      sb_.write_ini(c.ini);
    RunResult r = check({"/check"});
    // The check's own exit code is 10 for any warning, whatever code the run would give. In the
    // rows no_tmpdir and no_packer the two happen to be equal.
    EXPECT_EQ(r.exit_code, 10) << c.name;
    EXPECT_NE(report(r).find(c.warning), std::string::npos) << c.name << "\n" << r.out;
    // The count shows that one mistake is reported once and draws no follow-up warnings, for
    // instance from a live test that could not take place.
    EXPECT_NE(report(r).find("\n1 warning(s).\n"), std::string::npos) << c.name << "\n" << r.out;
    EXPECT_EQ(sb_.run({sb_.dos("kelpo")}).exit_code, c.run_code) << c.name;
  }
  // Stands after the loop so that it covers the plain runs too: they were refused before writing a
  // log, and any scanner call on record must carry the directory of a check, not of a run.
  expect_nothing_done();
}

// ---- the live test: each failure says what came back and what to fix ----------------------

struct LiveCase {
  const char* name;
  const char* scanner_rel;   // where the scanner lies (its name counts)
  // Appended to a record order, so a row gives just the behaviour: what the fake prints as an
  // error and its exit code.
  std::string scanner_orders;
  std::string zip_orders;    // the orders of a [Packer1] unpacker for .zip; empty: no such slot
  // The text without the two blanks before it and the line feed after it; the test adds both.
  std::string warning;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LiveCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const LiveCase& c, std::ostream* os) { *os << c.name; }

class LiveFailure : public CheckTest, public testing::WithParamInterface<LiveCase> {};

TEST_P(LiveFailure, IsAWarning) {
  const LiveCase& c = GetParam();
  // Rows that use bin/skorva install over the fake made by the fixture. The record order is
  // repeated here because expect_nothing_done() reads scan.rec.
  std::string scanner = sb_.install_fake(c.scanner_rel, "record " + sb_.host("scan.rec") + "\n" + c.scanner_orders);
  // A row without zip orders still needs a slot, since a kelpo.ini without packer= draws a warning
  // of its own and the count would be 2. The slot takes .arj, which gets no live test.
  std::string packer = c.zip_orders.empty() ? unpacker_ : sb_.install_fake("bin/zipper", c.zip_orders);
  sb_.write_ini("[KELPO]\nscanner=" + scanner + "\ntmpdir=" + sb_.host("work") + "\nmemscan=0\n\n[Packer1]\npacker=" +
                packer + "\nparms=-x\nextension=" + (c.zip_orders.empty() ? ".arj" : ".ZIP .jar") + "\n\n");
  RunResult r = check({"/check"});
  EXPECT_EQ(r.exit_code, 10) << r.out;
  // The text is tied to the heading before it and the count after it, so it must be the sole
  // warning, word for word.
  EXPECT_NE(report(r).find("\nWarnings:\n  " + c.warning + "\n\n1 warning(s).\n"), std::string::npos)
      << c.warning << "\n" << r.out;
  // Holds for the zip rows as well, although their unpacker does run: bin/zipper has no record
  // order, so unz.rec stays absent.
  expect_nothing_done();
}

// The closing advice depends on more than the exit code: 5 from bin/kelpo-clamav leads to
// freshclam, while 2 from bin/clamscan leads to kelpo-clamav. The zip rows keep a scanner that
// answers 3, so the one warning can come from the unpacker alone.
const LiveCase live_cases[] = {
    {"ScannerThatExitsZeroForEverything", "bin/skorva", "exit 0\n", "",
     "live test: the scanner gave exit code 0, no alert (3, 4 or 8), for a work directory holding the anti-virus "
     "test file: the scanner is not a SKORVA-convention program: use kelpo-clamav"},
    // clamscan itself takes /command and /nomem for files to scan and finds neither; its
    // "database" error lines do not make it the right program.
    {"ClamscanNamedDirectly", "bin/clamscan",
     "warn LibClamAV Error: cli_loaddbdir: No supported database files found\nexit 2\n", "",
     "live test: the scanner gave exit code 2, no alert (3, 4 or 8), for a work directory holding the anti-virus "
     "test file; its error output began \"LibClamAV Error: cli_loaddbdir: No supported database files found\": "
     "the scanner is not a SKORVA-convention program: use kelpo-clamav"},
    {"NoVirusDatabase", "bin/kelpo-clamav",
     "warn kelpo-clamav: no virus database in /var/lib/clamav: run freshclam (or set database=)\nexit 5\n", "",
     "live test: the scanner gave exit code 5, no alert (3, 4 or 8), for a work directory holding the anti-virus "
     "test file; its error output began \"kelpo-clamav: no virus database in /var/lib/clamav: run freshclam (or "
     "set database=)\": no virus database: run freshclam"},
    {"ZipUnpackerThatFails", "bin/skorva", "scan ANTIVIRUS-TEST-FILE 3\n", "warn unz: not a zip file\nexit 9\n",
     "[Packer1] live test: the unpacker gave exit code 9 for a zip of the anti-virus test file; its error output "
     "began \"unz: not a zip file\": it does not unpack zip files with these parms"},
    {"ZipUnpackerThatWritesNothing", "bin/skorva", "scan ANTIVIRUS-TEST-FILE 3\n", "exit 0\n",
     "[Packer1] live test: the unpacker gave exit code 0 for a zip of the anti-virus test file and wrote nothing "
     "into the work directory (its last argument)"},
};

// The row name becomes the end of the test name, as in
// Rows/LiveFailure.IsAWarning/NoVirusDatabase. GoogleTest demands that these names be unique and
// made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Rows, LiveFailure, testing::ValuesIn(live_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The real companions: kelpo-clamav on clamscan with the build's test database, and
// kelpo-unpack for .zip. A sound set-up gives no warning and names the slow engine once;
// an empty database folder gives the fix; clamscan named directly is the wrong program.
TEST_F(CheckTest, RealCompanions) {
  if (!exists(std::string(KELPO_CLAMAV_DB_DIR) + "/kelpo-test.ndb") || !exists("/usr/bin/clamscan"))
    GTEST_SKIP() << "no clamscan or no test database in this build";
  std::string clamav = copy_tool(KELPO_CLAMAV, "kelpo/kelpo-clamav");
  std::string unpack = copy_tool(KELPO_UNPACK, "kelpo/kelpo-unpack");
  // The folder exists but holds nothing, so clamscan's complaint is about missing database files
  // and quotes this path, which the expected text repeats.
  sb_.mkdir("emptydb");
  struct Case {
    const char* name;
    std::string scanner;
    std::string database;
    Lines expected;  // texts of the report
    int exit_code;
  };
  // A remark passed on from the scanner, not a warning: the sound row expects it between the live
  // test lines and "No warnings.", with exit code 0.
  const std::string note = "  the scanner said: kelpo-clamav: note: clamscan loads the whole virus database again "
                           "for every archive; start clamd to load it once (Debian: apt-get install clamav-daemon; "
                           "systemctl start clamav-daemon) and set engine=auto or engine=clamd in kelpo-clamav.ini\n";
  const Case cases[] = {
      {"sound", clamav, KELPO_CLAMAV_DB_DIR,
       {"  scanner: exit code 3 for the anti-virus test file (an alert)\n"
        "  [Packer1] unpacked a zip of it (exit code 0), then the scanner: exit code 3 (an alert)\n" + note +
        "\nNo warnings.\n"},
       0},
      {"empty_database", clamav, sb_.host("emptydb"),
       {"no alert (3, 4 or 8), for a work directory holding the anti-virus test file; its error output began "
        "\"LibClamAV Error: cli_loaddbdir: No supported database files found in " + sb_.host("emptydb") +
            "\": no virus database: run freshclam\n",
        "\n2 warning(s).\n"},
       10},
      {"clamscan_directly", "/usr/bin/clamscan", KELPO_CLAMAV_DB_DIR,
       {": the scanner is not a SKORVA-convention program: use kelpo-clamav\n", "\n2 warning(s).\n"}, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rewritten for each row, as the database differs. The engine is named outright, so a clamd
    // that happens to run on the host does not change the outcome.
    sb_.write("kelpo/kelpo-clamav.ini", "[CLAMAV]\nengine=clamscan\ndatabase=" + c.database + "\n\n");
    sb_.write_ini("[KELPO]\nscanner=" + c.scanner + "\ntmpdir=" + sb_.host("work") + "\nmemscan=0\n\n[Packer1]\npacker=" +
                  unpack + "\nparms=-x\nextension=.zip\n\n");
    RunResult r = check({"/check"});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out;
    for (const std::string& text : c.expected) EXPECT_NE(report(r).find(text), std::string::npos) << text << "\n" << r.out;
    // The record files prove nothing here, because the real programs do not write them; what
    // remains to check is that the work directory was not made.
    EXPECT_FALSE(exists(sb_.host("work")));
  }
}

// ---- values read otherwise than meant, and tmpdir values a run refuses ---------------------

struct ValueCase {
  std::string tmpdir_lines;  // line 3 on ("tmpdir=..." and what stands above it)
  std::string key_line;      // one more line of [KELPO]
  std::string parms;
  std::string warning;       // "" for none
  bool run_refuses;          // a run on the same kelpo.ini ends with exit code 7
};

struct ValueRow {
  const char* name;
  // A function and not a finished ValueCase, because the texts contain sandbox paths and the
  // sandbox does not exist until the fixture is built. It may also prepare directories in that
  // sandbox.
  std::function<ValueCase(CheckTest&)> build;
};

void PrintTo(const ValueRow& row, std::ostream* os) { *os << row.name; }

// The using line makes the protected sb_ public. The row functions are no members of the fixture
// and could not reach it otherwise.
class ValueWarning : public CheckTest, public testing::WithParamInterface<ValueRow> {
 public:
  using CheckTest::sb_;
};

TEST_P(ValueWarning, SaysHowTheLineIsRead) {
  // Must come before the snapshot, so that whatever the row plants belongs to the "before" state.
  ValueCase c = GetParam().build(*this);
  sb_.mkdir("data");
  sb_.write_ini("[KELPO]\nscanner=" + scanner_ + "\n" + c.tmpdir_lines + "memscan=0\n" + c.key_line + "\n\n[Packer1]\npacker=" +
                unpacker_ + "\nparms=" + c.parms + "\nextension=.arj\n\n");
  // A path that does not exist gives an empty snapshot. For rows that never make "area" the
  // comparison below therefore also shows that the check did not create it.
  Snapshot before = snapshot(sb_.root() + "/area");
  RunResult r = check({"/check"});
  if (c.warning.empty()) {
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(r.out.ends_with("\nNo warnings.\n")) << r.out;
  } else {
    EXPECT_EQ(r.exit_code, 10) << r.out;
    EXPECT_NE(report(r).find("\nWarnings:\n  " + c.warning + "\n\n1 warning(s).\n"), std::string::npos)
        << c.warning << "\n" << r.out;
  }
  // For the row of the killed run this means that left.txt is still there: the check accepts the
  // marked directory but leaves the emptying to a run.
  EXPECT_EQ(snapshot(sb_.root() + "/area"), before) << "the check made or changed nothing there";
  EXPECT_FALSE(exists(sb_.host("unz.rec")));
  if (c.run_refuses) {
    // Comes last, after the comparison, so that nothing a run does can be blamed on the check.
    EXPECT_EQ(sb_.run({sb_.dos("data")}).exit_code, 7);
  }
}

// The cast is valid because build() is given the ValueWarning that is running. The line holds the
// host path, while warnings about the directory itself name it in DOS form.
std::string tmpdir_line(CheckTest& t, const std::string& rel) {
  return "tmpdir=" + static_cast<ValueWarning&>(t).sb_.host(rel) + "\n";
}

const ValueRow value_cases[] = {
    {"VerdictexitWithBlanks", [](CheckTest& t) {
      // The value begins right after the "=", so it is " 1". A blank is no digit, so no digits
      // begin the value and it is read as 0.
      return ValueCase{tmpdir_line(t, "work"), "verdictexit = 1", "-x",
                       "line 5: verdictexit is read as 0: a number is the digits that begin the value (\" 1\"), at most 32767",
                       false};
    }},
    {"VerdictexitYes", [](CheckTest& t) {
      return ValueCase{tmpdir_line(t, "work"), "verdictexit=yes", "-x",
                       "line 5: verdictexit is read as 0: a number is the digits that begin the value (\"yes\"), at most 32767",
                       false};
    }},
    {"MaxworkmbWithUnit", [](CheckTest& t) {
      return ValueCase{tmpdir_line(t, "work"), "maxworkmb=4G", "-x",
                       "line 5: maxworkmb is read as 4: a number is the digits that begin the value (\"4G\"), at most 32767",
                       false};
    }},
    {"MaxnestedAboveTheBound", [](CheckTest& t) {
      return ValueCase{tmpdir_line(t, "work"), "maxnested=100000", "-x",
                       "line 5: maxnested is read as 32767: a number is the digits that begin the value (\"100000\"), at most 32767",
                       false};
    }},
    // maxfiles is read up to 2147483647: the installed sample's 100000 is no mistake.
    {"MaxfilesOfTheSample", [](CheckTest& t) {
      // The counterpart of the row above: the same 100000 that is cut to 32767 for maxnested stays
      // whole here and gives no warning.
      return ValueCase{tmpdir_line(t, "work"), "maxfiles=100000", "-x", "", false};
    }},
    {"MaxfilesWithUnit", [](CheckTest& t) {
      return ValueCase{tmpdir_line(t, "work"), "maxfiles=100k", "-x",
                       "line 5: maxfiles is read as 100: a number is the digits that begin the value (\"100k\"), at most 2147483647",
                       false};
    }},
    {"IntegerKeyInOtherCase", [](CheckTest& t) {
      return ValueCase{tmpdir_line(t, "work"), "VerdictExit=1", "-x",
                       "line 5 \"VerdictExit=1\" is not read: verdictexit is read only when written in lower case", false};
    }},
    {"ParmsWithAnEqualsSign", [](CheckTest& t) {
      // The last "=" of "parms=-x --max-ratio=1000" is the one inside the option, so everything
      // before "1000" is lost, the -x included.
      return ValueCase{tmpdir_line(t, "work"), "append=0", "-x --max-ratio=1000",
                       "line 9: the value is the text after the last \"=\": parms is read as \"1000\"", false};
    }},
    {"TmpdirWithAComment", [](CheckTest& t) {
      std::string work = static_cast<ValueWarning&>(t).sb_.host("work");
      return ValueCase{"tmpdir=" + work + "   ; work dir\n", "append=0", "-x",
                       "line 3: a \";\" after a value begins no comment: tmpdir is read as \"" + work + "   ; work dir\"",
                       false};
    }},
    {"TmpdirOldAboveTmpdir", [](CheckTest& t) {
      std::string old = static_cast<ValueWarning&>(t).sb_.host("old-work");
      return ValueCase{"tmpdir_old=" + old + "\n" + tmpdir_line(t, "work"), "append=0", "-x",
                       "line 3 \"tmpdir_old=" + old +
                           "\" is read as tmpdir: a key line is any line that begins with the key, and the first one counts",
                       false};
    }},
    {"TmpdirIsTmpItself", [](CheckTest&) {
      return ValueCase{"tmpdir=/tmp\n", "append=0", "-x",
                       "tmpdir C:\\tmp is not private (it or a directory above it belongs to another user or is "
                       "writable by others, as /tmp itself is): a run ends with exit code 7",
                       true};
    }},
    {"TmpdirBelowADirectoryAnybodyMayWrite", [](CheckTest& t) {
      auto& s = static_cast<ValueWarning&>(t).sb_;
      s.mkdir("area/open");
      ::chmod(s.host("area/open").c_str(), 0777);
      // WORK itself is never made: the open directory above it is enough for the refusal.
      return ValueCase{tmpdir_line(t, "area/open/WORK"), "append=0", "-x",
                       "tmpdir " + s.dos("area/open/WORK") +
                           " is not private (it or a directory above it belongs to another user or is writable by "
                           "others, as /tmp itself is): a run ends with exit code 7",
                       true};
    }},
    {"TmpdirThatCannotBeMade", [](CheckTest& t) {
      auto& s = static_cast<ValueWarning&>(t).sb_;
      // Makes "area" but not "area/none". KELPO makes the last directory of tmpdir and not the
      // ones above it, so the missing parent is the cause here.
      s.mkdir("area");
      return ValueCase{tmpdir_line(t, "area/none/WORK"), "append=0", "-x",
                       "tmpdir " + s.dos("area/none/WORK") +
                           " cannot be made (a directory above it is missing, or this user may not write there): a "
                           "run ends with exit code 7",
                       true};
    }},
    {"TmpdirNotEmpty", [](CheckTest& t) {
      auto& s = static_cast<ValueWarning&>(t).sb_;
      // A foreign file without a mark. The mode 0700 set next rules out the "not private" warning,
      // which leaves the content as the one reason to refuse.
      s.write("area/WORK/theirs.txt", "not KELPO's\n");
      ::chmod(s.host("area/WORK").c_str(), 0700);
      return ValueCase{tmpdir_line(t, "area/WORK"), "append=0", "-x",
                       "tmpdir " + s.dos("area/WORK") +
                           " is not empty, and no run of KELPO left it so: a run ends with exit code 7",
                       true};
    }},
    // A killed run's marked work directory is emptied by the next run: nothing to warn.
    {"TmpdirLeftByAKilledRun", [](CheckTest& t) {
      auto& s = static_cast<ValueWarning&>(t).sb_;
      s.write("area/WORK/left.txt", "left by a killed run\n");
      ::chmod(s.host("area/WORK").c_str(), 0700);
      struct stat st;
      ::stat(s.host("area/WORK").c_str(), &st);
      // The mark is the directory's own device and inode number in decimal, such as "2049:131",
      // stored as an extended attribute without a closing null. It names this very directory, so
      // it has to be built from the stat after the directory exists.
      std::string mark = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
      ::setxattr(s.host("area/WORK").c_str(), "user.kelpo.work", mark.data(), mark.size(), 0);
      return ValueCase{tmpdir_line(t, "area/WORK"), "append=0", "-x", "", false};
    }},
};

// Each row becomes a test with a fresh fixture, so modes, files and marks planted by one row never
// reach another.
INSTANTIATE_TEST_SUITE_P(Rows, ValueWarning, testing::ValuesIn(value_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelpo::test
