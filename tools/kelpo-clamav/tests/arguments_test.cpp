// The command line and the pieces of text that kelpo-clamav takes apart: its calls, the
// target's forms, clamd's configuration and ClamAV's output lines.
#include <gtest/gtest.h>

#include "clamd_socket.h"
#include "platform/dos_path.h"
#include "report.h"
#include "settings.h"
#include "support/temp_dir.h"
#include "usage.h"

namespace kelpo::clamav {
namespace {

// The arguments are views of string literals, so a case holds no storage for them. A row whose ok
// is false states mode and target merely to fill the fields; the loop stops before comparing them.
struct CallCase {
  const char* name;
  std::vector<std::string_view> args;
  bool ok;
  Mode mode;
  std::string target;
};

// Targets and options can both begin with a slash, so the rows fix which is which: "/tmp" and
// "/work/" are targets, "/command" is an option in either case, and "/x" beside a good target
// spoils the call. Exactly one target is required; none and two are both refused.
TEST(Arguments, CallsAreTakenApart) {
  const CallCase cases[] = {
      {"work_dir_scan", {"/tmp/w", "/command", "/nomem"}, true, Mode::work_dir, "/tmp/w"},
      {"options_in_any_case", {"/tmp/w", "/COMMAND", "/NoMem"}, true, Mode::work_dir, "/tmp/w"},
      {"dos_target", {"C:\\TMP\\W\\*.*", "/command", "/nomem"}, true, Mode::work_dir,
       "C:\\TMP\\W\\*.*"},
      {"memory_scan", {"*.*", "/noboot", "/nofile", "/silent"}, true, Mode::memory, "*.*"},
      {"memory_scan_upper", {"*.*", "/NOBOOT", "/NOFILE", "/SILENT"}, true, Mode::memory, "*.*"},
      {"host_path_with_second_slash", {"/work/", "/command"}, true, Mode::work_dir, "/work/"},
      {"existing_host_path_at_root", {"/tmp", "/command"}, true, Mode::work_dir, "/tmp"},
      {"nothing", {}, false, Mode::work_dir, ""},
      {"options_only", {"/command", "/nomem"}, false, Mode::work_dir, ""},
      {"two_targets", {"/tmp/a", "/tmp/b", "/command"}, false, Mode::work_dir, ""},
      {"unknown_option", {"/tmp/w", "/x"}, false, Mode::work_dir, ""},
  };
  for (const CallCase& c : cases) {
    SCOPED_TRACE(c.name);
    Call call = parse_arguments(c.args);
    EXPECT_EQ(call.ok, c.ok);
    // A refused call must say why; its mode and target mean nothing, so the comparisons below are
    // passed over.
    if (!c.ok) {
      EXPECT_FALSE(call.error.empty());
      continue;
    }
    EXPECT_EQ(call.mode, c.mode);
    EXPECT_EQ(call.target, c.target);
  }
}

TEST(Arguments, TargetFormsNameTheDirectory) {
  kelpo::test::TempDir dir;
  // The folders are in mixed case on purpose: an upper-cased DOS form matches them only when each
  // name is looked up without regard to case, and the answer must carry the spelling on disk, so
  // "\SUB" comes back as "/Sub".
  kelpo::test::make_dirs(dir.host("Work/Sub"));
  std::string work = dir.host("Work");
  // KELPO hands its work directory upper-cased, as DOS names are.
  std::string dos_upper = platform::dos_upper(kelpo::test::dos(work));
  const struct {
    const char* name;
    std::string target;
    // Empty when the target names no directory of the host, as for a drive other than C.
    std::string dir;
  } rows[] = {
      {"host_path", work, work},
      {"host_path_slash_pattern", work + "/*.*", work},
      {"host_path_backslash_pattern", work + "\\*.*", work},
      {"host_path_trailing_slash", work + "/", work},
      {"dos_path_upper_case", dos_upper, work},
      {"dos_path_upper_case_pattern", dos_upper + "\\*.*", work},
      {"dos_subdirectory", dos_upper + "\\SUB", work + "/Sub"},
      {"host_root", "/", "/"},
      {"dos_root_pattern", "C:\\*.*", "/"},
      {"other_drive", "D:\\WORK\\*.*", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(target_directory(row.target), row.dir);
  }
}

// A key counts when the whole word matches, in any case: LocalSocketGroup is another key although
// it begins alike. Blanks around the value and a carriage return at its end are dropped, and no
// usable line gives an empty path.
TEST(Arguments, ClamdSocketIsTheLastLocalSocketLine) {
  const struct {
    const char* name;
    const char* text;
    const char* socket;
  } rows[] = {
      {"debian_default", "#comment\nLocalSocket /var/run/clamav/clamd.ctl\nUser clamav\n",
       "/var/run/clamav/clamd.ctl"},
      {"key_case_and_blanks", "  localsocket\t/tmp/s.sock  \r\n", "/tmp/s.sock"},
      {"last_wins", "LocalSocket /a\nLocalSocket /b\n", "/b"},
      {"commented_out", "#LocalSocket /a\nTCPSocket 3310\n", ""},
      {"longer_key", "LocalSocketGroup clamav\nLocalSocketMode 666\n", ""},
      {"no_value", "LocalSocket\n", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(local_socket_of(row.text), row.socket);
  }
}

// The limits and switches that decide how a tree goes to clamd; clamd's defaults where a
// line is absent or its value is none clamd would take.
TEST(Arguments, ClamdLimitsAreReadOrDefault) {
  // A row lists what must come out for all fields, those its text leaves alone included, so a line
  // that spilled over into another setting would show.
  const struct {
    const char* name;
    const char* text;
    int dir_levels, threads, files;
    long long size_limit, stream_length;
    bool alerts, archives;
  } rows[] = {
      {"defaults", "LocalSocket /s\n", 15, 10, 10000, 100 * mebibyte, 100 * mebibyte, false,
       true},
      {"debian_lines",
       "MaxDirectoryRecursion 20\nMaxThreads 12\nMaxFiles 500\nMaxFileSize 25M\n"
       "MaxScanSize 100M\nStreamMaxLength 25M\nAlertExceedsMax true\nScanArchive false\n",
       20, 12, 500, 25 * mebibyte, 25 * mebibyte, true, false},
      {"scan_size_below_file_size", "MaxScanSize 2048K\nAlertExceedsMax yes\n", 15, 10, 10000,
       2 * mebibyte, 100 * mebibyte, true, true},
      {"no_limits_of_its_own", "MaxFileSize 0\nMaxScanSize 0\nStreamMaxLength 1g\n", 15, 10,
       10000, clamav_largest_file, 1024 * mebibyte, false, true},
      {"values_clamd_would_refuse",
       "MaxThreads many\nMaxFileSize 10X\nMaxDirectoryRecursion -3\nAlertExceedsMax maybe\n",
       15, 10, 10000, 100 * mebibyte, 100 * mebibyte, false, true},
      {"last_line_counts_keys_in_any_case", "maxthreads 1\nMAXTHREADS 4\n", 15, 4, 10000,
       100 * mebibyte, 100 * mebibyte, false, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ClamdConfig c = clamd_config_of(row.text);
    EXPECT_EQ(c.max_dir_recursion, row.dir_levels);
    EXPECT_EQ(c.max_threads, row.threads);
    EXPECT_EQ(c.max_files, row.files);
    // Worked out from two lines, the smaller counting: MaxFileSize 25M with MaxScanSize 100M gives
    // 25M, and an absent file size with MaxScanSize 2048K gives 2M. Zero in both means no limit of
    // clamd's, which leaves clamav_largest_file.
    EXPECT_EQ(clamd_size_limit(c), row.size_limit);
    EXPECT_EQ(c.stream_max_length, row.stream_length);
    EXPECT_EQ(c.alert_exceeds_max, row.alerts);
    EXPECT_EQ(c.scan_archive, row.archives);
  }
}

TEST(Arguments, FoundLinesAreMadeRelativeToTheScannedFolder) {
  // The names are chosen to mislead: "a: b.com" holds the separator itself, and "/w/dirsibling"
  // begins like the scanned folder without lying in it, so its path must stay absolute. The last
  // line has no line end and must count all the same.
  std::string output =
      "/w/dir/sub/eicar.txt: Eicar-Test-Signature FOUND\n"
      "LibClamAV Warning: something odd\n"
      "/w/dir/a: b.com: Some.Sig FOUND\r\n"
      "/elsewhere/x: Other FOUND\n"
      "\n"
      "/w/dir/unreadable: Access denied. ERROR\n"
      "/w/dirsibling/y: Sig FOUND";
  EngineLines lines = sort_lines(output, "/w/dir");
  // Found lines come back in bytewise order, not in that of the output, and a carriage return is
  // gone from their end. The empty line is dropped, and an ERROR line keeps its full path.
  EXPECT_EQ(lines.found, (std::vector<std::string>{"/elsewhere/x: Other FOUND",
                                                   "/w/dirsibling/y: Sig FOUND",
                                                   "a: b.com: Some.Sig FOUND",
                                                   "sub/eicar.txt: Eicar-Test-Signature FOUND"}));
  EXPECT_EQ(lines.other, (std::vector<std::string>{"LibClamAV Warning: something odd",
                                                   "/w/dir/unreadable: Access denied. ERROR"}));
}

// clamscan writes a name with a line break across lines: the found line is joined with the
// lines before it when that names a file of the folder, and left as it came otherwise.
TEST(Arguments, FoundLineOfANameWithLineBreaksIsJoined) {
  test::TempDir dir;
  test::make_dirs(dir.host("sub"));
  test::write_file(dir.host("sub/a\nb\n: c.com"), "x");
  std::string d = dir.path();
  // The first FOUND line is just ": c.com: Sig FOUND"; with "b" and ".../sub/a" put before it, it
  // names the file written above. The second, put together with ".../gone", names no file, so both
  // lines stay apart.
  EngineLines lines = sort_lines("LibClamAV Warning: odd\n" + d + "/sub/a\nb\n: c.com: Sig FOUND\n" +
                                     d + "/gone\nx.com: Sig FOUND\n",
                                 d);
  EXPECT_EQ(lines.found,
            (std::vector<std::string>{"sub/a\nb\n: c.com: Sig FOUND", "x.com: Sig FOUND"}));
  EXPECT_EQ(lines.other, (std::vector<std::string>{"LibClamAV Warning: odd", d + "/gone"}));
}

TEST(Arguments, OptionsAreSplitAtBlanks) {
  EXPECT_EQ(split_words("  --max-filesize 50M\t--multiscan  "),
            (std::vector<std::string>{"--max-filesize", "50M", "--multiscan"}));
  // Blanks alone give no word at all, not one empty word that would reach an engine as an
  // argument.
  EXPECT_TRUE(split_words(" \t ").empty());
}

}  // namespace
}  // namespace kelpo::clamav
