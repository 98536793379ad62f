// End to end: the run from the command line to its exit code, on fake children and empty
// trees: the exit codes that end a run before archive processing, the memory scan, the
// help, the log and the work directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e/sandbox.h"

namespace kelpo::test {
namespace {

// Read while the test program starts up, so the help tests compare with the wording of the file
// that KELPO_HLP names and need no change when that wording changes.
const std::string help_text = read_file(KELPO_HLP);

// Puts a carriage return before every line feed and does not look at what precedes it: "a\n"
// becomes "a\r\n", but "a\r\n" would become "a\r\r\n". Give it text whose lines end in a bare line
// feed.
std::string crlf(std::string_view text) {
  std::string out;
  for (char ch : text) out += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
  return out;
}

// The banner is the first line of every run's screen output.
std::string first_line(const std::string& out) { return out.substr(0, out.find('\n') + 1); }

// The parts from which Foundation::ini() writes a kelpo.ini. sound() fills them by position, so a
// field added or moved here must be matched there.
struct IniParts {
  std::string scanner;  // DOS path, or empty for no scanner line
  std::string tmpdir;
  int append = 0;
  int memscan = 1;
  std::vector<std::string> packers;  // DOS paths of [Packer1]...
};

// Gives each test a sandbox of its own with an empty data directory, a fake scanner and a fake
// unpacker. It writes no kelpo.ini: a test that needs one writes it itself, mostly by changing one
// field of sound() and passing the result through ini(), so that a single fault decides the
// outcome.
class Foundation : public testing::Test {
 protected:
  Foundation() {
    sb_.mkdir("data");
    // The fake leaves scan.rec when it is started, so the tests can tell from that file whether a
    // run reached the scanner and with which arguments.
    scanner_ = sb_.install_fake("bin/scan", "record " + sb_.host("scan.rec") + "\nexit 0\n");
    unpacker_ = sb_.install_fake("bin/unpack", "exit 0\n");
  }

  // An empty scanner leaves its line out altogether, while an empty tmpdir still gives the line
  // "tmpdir=". Packers are numbered from 1 in the order given: two of them give [Packer1] and
  // [Packer2], and none gives no such section. HostileIniFiles cuts this text by position and
  // needs "[KELPO]\n" to stay its first eight characters.
  std::string ini(const IniParts& p) const {
    std::string s = "[KELPO]\n";
    if (!p.scanner.empty()) s += "scanner=" + p.scanner + "\n";
    s += "append=" + std::to_string(p.append) + "\nmemscan=" + std::to_string(p.memscan) + "\n";
    s += "tmpdir=" + p.tmpdir + "\n\n";
    for (size_t i = 0; i < p.packers.size(); ++i)
      s += "[Packer" + std::to_string(i + 1) + "]\npacker=" + p.packers[i] +
           "\nparms=-o -d\nextension=.ZIP\n\n";
    return s;
  }
  // A fresh copy on each call, so a test may change its fields freely. It means overwrite mode,
  // the memory scan on and a work directory that does not exist yet.
  IniParts sound() const { return {scanner_, sb_.dos("work"), 0, 1, {unpacker_}}; }
  void write_sound_ini() const { sb_.write_ini(ini(sound())); }

  // Runs with the given scanner control and returns the result.
  RunResult run_with_scanner(std::string_view control, const std::vector<std::string>& args) {
    // Takes the place of the recording fake under the same name, which is the one the sound
    // kelpo.ini points to. From here on scan.rec is written only if the new orders say so.
    sb_.install_fake("bin/scan", control);
    write_sound_ini();
    return sb_.run(args);
  }

  // The screen after the banner.
  static std::string after_banner(const RunResult& r) {
    // Output without a line feed comes back whole: find gives npos, adding 1 wraps it to 0, and
    // the first line is then empty.
    return r.out.substr(first_line(r.out).size());
  }

  // The whole log of a run that met no archive, with the masks that mask_times() puts in place of
  // the date, time and runtime. It has the log file's CR LF line ends, so a comparison with the
  // screen passes it through unix_lines() first. It needs banner_, which SetUp() fills.
  std::string clean_log_body() const {
    return "KELPO for SKORVA Professional logfile - <DATE> <TIME>\r\n\r\n" + banner_ +
           "\r\n\r\n\r\nArchives found:   0\r\nArchives scanned: 0\r\n\r\n"
           "Total runtime: <RUNTIME>\r\n\r\nNo viruses found.\r\n\r\n";
  }

  // Takes the banner from a real run instead of spelling it out here. The run is /? because that
  // works without a kelpo.ini, and none has been written yet. This stands in SetUp() and not in
  // the constructor because ASSERT_TRUE returns from its function, which a constructor does not
  // allow; when it fails, the test body is skipped.
  void SetUp() override {
    RunResult r = sb_.run({"/?"});
    std::string line = first_line(r.out);
    ASSERT_TRUE(line.starts_with("KELPO ")) << r.out;
    // Drops the line feed, since the log follows the banner with CR LF and the screen with LF.
    banner_ = line.substr(0, line.size() - 1);
  }

  bool work_dir_left() const { return exists(sb_.host("work")); }

  Sandbox sb_;
  std::string scanner_, unpacker_, banner_;
};

// No kelpo.ini is written here, which would otherwise end a run with exit code 1 (ScannerMissing).
// The last row shows that the help also wins over an unknown switch before it and a missing
// directory after it.
TEST_F(Foundation, HelpWithoutIniInAnyPosition) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"/?"}, {"/help"}, {"/HELP"}, {"/x", "/Help", "nodir"}}) {
    RunResult r = sb_.run(args);
    EXPECT_EQ(r.exit_code, 0) << args[0];
    EXPECT_EQ(r.out, banner_ + "\n" + help_text) << args[0];
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(exists(sb_.host("kelpo/kelpo.log")));
}

TEST_F(Foundation, MissingHelpFileGivesOneLine) {
  remove_tree(sb_.host("kelpo/kelpo.hlp"));
  RunResult r = sb_.run({"/?"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(after_banner(r), "kelpo.hlp - file missing or not in current directory\n");
}

TEST_F(Foundation, HelpTextShownUnchanged) {
  // Each part catches another way of spoiling the text: the percent signs, its use as a printf
  // format; the 250 characters, a short line buffer; the missing final line feed, one added on
  // output.
  std::string odd = "100% %s %d\n" + std::string(250, 'x') + "\nno final line feed";
  sb_.write("kelpo/kelpo.hlp", odd);
  RunResult r = sb_.run({"/?"});
  EXPECT_EQ(after_banner(r), odd);
}

TEST_F(Foundation, NormalRunOnEmptyTree) {
  write_sound_ini();
  RunResult r = sb_.run({sb_.dos("data")});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(mask_times(sb_.log()), clean_log_body());
  // The screen ends with the same text as the log file, in LF lines, so one expected body serves
  // both comparisons.
  EXPECT_EQ(mask_times(r.out), banner_ + "\nScanning for known viruses in memory..." +
                                   "\n\nSearching for archives" + unix_lines(clean_log_body()));
  EXPECT_EQ(read_file(sb_.host("scan.rec")), "[*.*] [/noboot] [/nofile] [/silent]\n");
  EXPECT_FALSE(work_dir_left());
}

// Without the memory scan the line "Searching for archives" is gone as well: the log follows the
// banner directly.
TEST_F(Foundation, MemscanOffRunsNoScanner) {
  IniParts p = sound();
  p.memscan = 0;
  sb_.write_ini(ini(p));
  RunResult r = sb_.run({sb_.dos("data")});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(mask_times(r.out), banner_ + "\n" + unix_lines(clean_log_body()));
  EXPECT_FALSE(exists(sb_.host("scan.rec")));
}

struct MemscanCase {
  const char* name;
  const char* control;  // the fake scanner's orders
  int exit_code;
  const char* screen;  // after "Scanning for known viruses in memory..."
};

class MemscanTable : public Foundation, public testing::WithParamInterface<MemscanCase> {};

// Only a row with exit code 0 goes on to the search, so only there is the log added to the
// expected screen. For "exit 4" the screen stops after the "Virus in memory" line and the exit
// code is 3.
TEST_P(MemscanTable, ResultActedOn) {
  const MemscanCase& c = GetParam();
  RunResult r = run_with_scanner(c.control, {sb_.dos("data")});
  EXPECT_EQ(r.exit_code, c.exit_code);
  std::string expected = "Scanning for known viruses in memory..." + std::string(c.screen);
  if (c.exit_code == 0) expected += unix_lines(clean_log_body());
  EXPECT_EQ(mask_times(after_banner(r)), expected);
  // Runs that end in the memory scan leave the log and the work directory untouched.
  EXPECT_EQ(exists(sb_.host("kelpo/kelpo.log")), c.exit_code == 0);
  EXPECT_FALSE(work_dir_left());
}

// Three scanner results end the run: 2 gives exit code 5, 4 gives 3 and 7 gives 4. All other rows
// go on, among them the neighbouring codes, 255 and a scanner ended by a signal. In the last row
// "hello" stands directly behind the dots, because KELPO's text has no line feed there and must be
// out before the scanner prints.
INSTANTIATE_TEST_SUITE_P(
    Cases, MemscanTable,
    testing::Values(
        MemscanCase{"Corrupted", "exit 2", 5, "\nError: SKORVA.EXE is corrupted"},
        MemscanCase{"VirusInMemory", "exit 4", 3,
                    "\nVirus in memory: exiting to avoid further contamination."},
        MemscanCase{"NoMemory", "exit 7", 4, "\nError: not enough memory to execute SKORVA"},
        MemscanCase{"Clean", "exit 0", 0, "\n\nSearching for archives"},
        MemscanCase{"One", "exit 1", 0, "\n\nSearching for archives"},
        MemscanCase{"Three", "exit 3", 0, "\n\nSearching for archives"},
        MemscanCase{"Five", "exit 5", 0, "\n\nSearching for archives"},
        MemscanCase{"Six", "exit 6", 0, "\n\nSearching for archives"},
        MemscanCase{"Eight", "exit 8", 0, "\n\nSearching for archives"},
        MemscanCase{"TwoHundredFiftyFive", "exit 255", 0, "\n\nSearching for archives"},
        MemscanCase{"KilledByInterrupt", "signal 2", 0, "\n\nSearching for archives"},
        MemscanCase{"KilledByOtherSignal", "signal 9", 0, "\n\nSearching for archives"},
        MemscanCase{"ScannerOutputBetween", "print hello\nexit 0", 0,
                    "hello\n\n\nSearching for archives"}),
    [](const testing::TestParamInfo<MemscanCase>& info) { return info.param.name; });

TEST_F(Foundation, ScannerThatCannotStartLetsRunGoOn) {
  // The file exists, so the scanner check passes, but it cannot be executed: errorlevel -1.
  sb_.write("bin/noexec", "not a program\n");
  IniParts p = sound();
  p.scanner = sb_.dos("bin/noexec");
  sb_.write_ini(ini(p));
  RunResult r = sb_.run({sb_.dos("data")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(mask_times(after_banner(r)), "Scanning for known viruses in memory...\n\nSearching for archives" +
                                             unix_lines(clean_log_body()));
}

// Exit code 1: the scanner check runs before anything else of the command line.
TEST_F(Foundation, ScannerMissing) {
  struct Case {
    const char* name;
    std::string ini;
    std::string screen;
  };
  IniParts missing = sound();
  missing.scanner = sb_.dos("bin/none");
  IniParts no_key = sound();
  no_key.scanner = "";
  // Without kelpo.ini the message names nothing, without the scanner key it says "not here", and
  // with a key that leads nowhere it shows the path as configured.
  for (const Case& c : {Case{"NoIni", "", "\nError: could not find "},
                        Case{"NoScannerKey", ini(no_key), "\nError: could not find not here"},
                        Case{"NoSuchFile", ini(missing), "\nError: could not find " + missing.scanner}}) {
    // An empty text stands for no file at all here, while HostileIniFiles writes it as an empty
    // file. Both end with exit code 1.
    if (c.ini.empty()) remove_tree(sb_.host("kelpo/kelpo.ini"));
    else sb_.write_ini(c.ini);
    // A missing directory alone would show the help with exit code 10, so exit code 1 proves that
    // the scanner is checked first.
    RunResult r = sb_.run({"nodir", "/all"});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_EQ(after_banner(r), c.screen) << c.name;
    EXPECT_FALSE(exists(sb_.host("kelpo/kelpo.log"))) << c.name;
  }
}

// Exit code 2, before the scanner check: the first missing unpacker is named.
TEST_F(Foundation, UnpackerMissing) {
  IniParts p = sound();
  // The scanner is missing too, which by itself gives exit code 1. Exit code 2 therefore shows the
  // order of the two checks.
  p.scanner = sb_.dos("bin/none");
  p.packers = {sb_.dos("bin/first"), sb_.dos("bin/second")};
  sb_.write_ini(ini(p));
  RunResult r = sb_.run({sb_.dos("data")});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(after_banner(r), "\nError: Unpacker does not exist: " + sb_.dos("bin/first") + "\n\n");
}

TEST_F(Foundation, UnpackerCheckNeedsTheExactFile) {
  sb_.install_fake("bin/tool.exe", "exit 0\n");
  IniParts p = sound();
  // The first packer exists, so the check has to reach the second. Only tool.exe is there, and the
  // name "tool" must not be completed to it.
  p.packers = {unpacker_, sb_.dos("bin/tool")};
  sb_.write_ini(ini(p));
  RunResult r = sb_.run({sb_.dos("data")});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(after_banner(r), "\nError: Unpacker does not exist: " + sb_.dos("bin/tool") + "\n\n");
}

// Exit code 7 and the work-directory rules.
TEST_F(Foundation, WorkDirectoryCannotBeMade) {
  IniParts p = sound();
  // The parents "no" and "no/such" do not exist either, and the run is expected not to make them.
  // The screen below shows that this is found out only after the memory scan.
  p.tmpdir = sb_.dos("no/such/work");
  sb_.write_ini(ini(p));
  RunResult r = sb_.run({sb_.dos("data")});
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(after_banner(r), "Scanning for known viruses in memory...\n\nSearching for archives"
                             "\nError: could not create temp directory: " +
                                 sb_.dos("no/such/work") + "\n\n");
  EXPECT_FALSE(exists(sb_.host("kelpo/kelpo.log")));
}

TEST_F(Foundation, WorkDirectoryNameTakenByFile) {
  // A file in the way is reported as a directory that could not be made, not as one that is not
  // empty, and its contents must survive.
  sb_.write("work", "someone's file\n");
  write_sound_ini();
  RunResult r = sb_.run({sb_.dos("data")});
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_TRUE(after_banner(r).ends_with("\nError: could not create temp directory: " +
                                        sb_.dos("work") + "\n\n"))
      << r.out;
  EXPECT_EQ(read_file(sb_.host("work")), "someone's file\n");
}

TEST_F(Foundation, WorkDirectoryNotEmptyIsLeftAlone) {
  // The one entry is a dot file, so a test for emptiness that passes over hidden names would
  // wrongly take the directory.
  sb_.write("work/.keep", "mine\n");
  write_sound_ini();
  RunResult r = sb_.run({sb_.dos("data")});
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_EQ(after_banner(r), "Scanning for known viruses in memory...\n\nSearching for archives"
                             "\nError: temp directory is not empty: " + sb_.dos("work") + "\n\n");
  EXPECT_EQ(read_file(sb_.host("work/.keep")), "mine\n");
  EXPECT_FALSE(exists(sb_.host("kelpo/kelpo.log")));
}

// A work directory that existed before the run is emptied and left as it was found.
TEST_F(Foundation, EmptyWorkDirectoryWithTrailingBackslashGoesOn) {
  sb_.mkdir("work");
  IniParts p = sound();
  p.tmpdir = sb_.dos("work") + "\\";
  sb_.write_ini(ini(p));
  RunResult r = sb_.run({sb_.dos("data")});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(mask_times(sb_.log()), clean_log_body());
  // NormalRunOnEmptyTree expects the opposite for a work directory the run made itself: that one
  // is removed.
  EXPECT_TRUE(exists(sb_.host("work")));
}

// Exit codes 8 and 9: the drive is tested first.
struct TmpdirCase {
  const char* name;
  // Goes into kelpo.ini as it stands, without sb_.dos(), because the malformed value is the point
  // of the row.
  const char* tmpdir;
  int exit_code;
  const char* screen;
};

class TmpdirTable : public Foundation, public testing::WithParamInterface<TmpdirCase> {};

TEST_P(TmpdirTable, Refused) {
  const TmpdirCase& c = GetParam();
  IniParts p = sound();
  p.tmpdir = c.tmpdir;
  sb_.write_ini(ini(p));
  RunResult r = sb_.run({sb_.dos("data")});
  EXPECT_EQ(r.exit_code, c.exit_code);
  // The memory scan is on in sound(), yet its line is not expected: these values are refused
  // before it starts.
  EXPECT_EQ(after_banner(r), c.screen);
  EXPECT_FALSE(exists(sb_.host("kelpo/kelpo.log")));
}

// The drive rows repeat the value exactly as written, the leading blank included, which also keeps
// " C:\\TEMP" from counting as drive C. The row "c:" passes the drive test in lower case and fails
// only for want of a subdirectory, hence 9 and not 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, TmpdirTable,
    testing::Values(
        TmpdirCase{"NoDriveLetter", "\\TEMP", 8,
                   "\nError: temp directory disk does not exist: \\TEMP\n"},
        TmpdirCase{"OtherDrive", "d:\\temp", 8,
                   "\nError: temp directory disk does not exist: d:\\temp\n"},
        TmpdirCase{"BlankAfterEquals", " C:\\TEMP", 8,
                   "\nError: temp directory disk does not exist:  C:\\TEMP\n"},
        TmpdirCase{"EmptyValue", "", 8, "\nError: temp directory disk does not exist: \n"},
        TmpdirCase{"Root", "C:\\", 9,
                   "\nError: please give a subdirectory for the temp directory.\n"},
        TmpdirCase{"DriveOnly", "c:", 9,
                   "\nError: please give a subdirectory for the temp directory.\n"}),
    [](const testing::TestParamInfo<TmpdirCase>& info) { return info.param.name; });

// Exit code 10: the help is the whole report.
TEST_F(Foundation, BadCommandLinesShowHelp) {
  // With a sound kelpo.ini the scanner and unpacker checks pass, so the command line alone
  // decides. One good directory does not make up for a bad or empty one beside it, and a part must
  // lie within its count: 0/4 and 5/4 are both refused.
  write_sound_ini();
  sb_.write("afile", "an ordinary file names no directory\n");
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"/all"}, {"/all", "/list"},
        {sb_.dos("nodir")}, {sb_.dos("data"), sb_.dos("nodir")}, {sb_.dos("afile")},
        {std::string(5000, 'x')}, {""}, {sb_.dos("data"), ""},
        // A part that cannot be read, and a part with nothing to search.
        {"/part:0/4", sb_.dos("data")}, {"/part:5/4", sb_.dos("data")}, {"/part:x", sb_.dos("data")},
        {"/part:1/4"}, {"/all", "/part:1/2", "/list"}}) {
    RunResult r = sb_.run(args);
    EXPECT_EQ(r.exit_code, 10) << args.size();
    EXPECT_EQ(after_banner(r), help_text) << args.size();
  }
  // Looked at once after all rows: a log or scanner record left by a single one of them would
  // still be there.
  EXPECT_FALSE(exists(sb_.host("kelpo/kelpo.log")));
  EXPECT_FALSE(exists(sb_.host("scan.rec")));
}

TEST_F(Foundation, ConfigurationFaultsShowHelp) {
  IniParts no_tmpdir = sound();
  // This value ends in the help and exit code 10, unlike the values of TmpdirTable, which end in a
  // message about the drive or the subdirectory.
  no_tmpdir.tmpdir = "$TEMP";
  IniParts no_packer = sound();
  no_packer.packers = {};
  for (const IniParts& p : {no_tmpdir, no_packer}) {
    sb_.write_ini(ini(p));
    RunResult r = sb_.run({sb_.dos("data")});
    EXPECT_EQ(r.exit_code, 10);
    EXPECT_EQ(after_banner(r), help_text);
  }
}

TEST_F(Foundation, SoundCommandLines) {
  write_sound_ini();
  // The directory may be given as a DOS path, with a closing backslash, as a host path, or as a
  // host path behind "C:". The rows "/all" twice and "/x" alone are expected to run, although
  // BadCommandLinesShowHelp expects the help for a single "/all".
  for (std::vector<std::string> args :
       {std::vector<std::string>{"/all", sb_.dos("data")}, {"/list", sb_.dos("data") + "\\"},
        {"/all", "/list", sb_.dos("data")}, {"/all", "/all"}, {"/x"},
        {sb_.host("data")}, {"C:" + sb_.root() + "/data"}}) {
    RunResult r = sb_.run(args);
    EXPECT_EQ(r.exit_code, 0) << args[0] << "\n" << r.out;
    // Overwrite mode makes this the log of the current row alone; in append mode the bodies would
    // pile up from row to row.
    EXPECT_EQ(mask_times(sb_.log()), clean_log_body()) << args[0];
  }
}

TEST_F(Foundation, ThousandsOfArguments) {
  write_sound_ini();
  std::vector<std::string> args(5000, "/x");
  args.push_back(sb_.host("data"));
  RunResult r = sb_.run(args);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(mask_times(sb_.log()), clean_log_body());
}

// The log: overwrite and append modes, compared byte for byte.
TEST_F(Foundation, OverwriteModeReplacesTheLog) {
  write_sound_ini();
  sb_.write("kelpo/kelpo.log", "an old log\r\n");
  RunResult r = sb_.run({sb_.dos("data")});
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(mask_times(sb_.log()), clean_log_body());
}

TEST_F(Foundation, AppendModeAddsEachRun) {
  IniParts p = sound();
  p.append = 1;
  sb_.write_ini(ini(p));
  // The log of a run that ended with a fatal text has no final line break: the next
  // header continues its last line.
  const std::string old = "old run\r\n\r\nError: SKORVA scan cancelled.";
  sb_.write("kelpo/kelpo.log", old);
  ASSERT_EQ(sb_.run({sb_.dos("data")}).exit_code, 0);
  RunResult r = sb_.run({sb_.dos("data")});
  ASSERT_EQ(r.exit_code, 0);
  // Nothing is put between the parts, so the second header starts right behind "cancelled." on the
  // same line.
  std::string expected = old + clean_log_body() + clean_log_body();
  EXPECT_EQ(mask_times(sb_.log()), expected);
  // The display shows the whole file, earlier runs included.
  EXPECT_TRUE(mask_times(r.out).ends_with("Searching for archives" + unix_lines(expected)));
}

TEST_F(Foundation, UnwritableLogKeptInMemory) {
  // A directory under the log's name makes opening it for writing fail for every user, root
  // included, which permission bits would not do.
  sb_.mkdir("kelpo/kelpo.log");
  write_sound_ini();
  RunResult r = sb_.run({sb_.dos("data")});
  EXPECT_EQ(r.exit_code, 0);
  std::string log_path = sb_.dos("kelpo") + "\\kelpo.log";
  // The warning comes before the log, whose lines are all shown although no file could take them.
  EXPECT_EQ(mask_times(after_banner(r)),
            "Scanning for known viruses in memory...\n\nSearching for archives"
            "\nWarning: could not write log file: " + log_path + "\n" +
                unix_lines(clean_log_body()));
}

// kelpo.ini that is no sound text: the lookups' rules answer, never a crash.
TEST_F(Foundation, HostileIniFiles) {
  struct Case {
    const char* name;
    std::string ini;
    int exit_code;
  };
  std::string sound_text = ini(sound());
  // The first eight characters are "[KELPO]\n", which is written anew so that the comment of 10000
  // semicolons lies inside the section, ahead of its keys.
  std::string long_lines = "[KELPO]\n" + std::string(10000, ';') + "\n" + sound_text.substr(8);
  std::string nul_bytes = sound_text;
  // The length 6 is needed because the literal begins with a NUL and would otherwise give an empty
  // string. Inserted at 8, the line follows the section header and cuts it off from its keys, so
  // the scanner is not found: exit code 1.
  nul_bytes.insert(8, std::string("\0junk\n", 6));
  for (const Case& c :
       {Case{"Empty", "", 1}, Case{"Binary", std::string("\x00\xFF\x1A\x80\n\n", 6), 1},
        Case{"LongLines", long_lines, 0}, Case{"NulLineEndsSection", nul_bytes, 1},
        Case{"NoFinalLineFeed", sound_text + "[Packer2]\npacker=C:\\x", 0},
        Case{"CrLf", crlf(sound_text), 0}}) {
    sb_.write_ini(c.ini);
    RunResult r = sb_.run({sb_.dos("data")});
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.out;
  }
}

}  // namespace
}  // namespace kelpo::test
