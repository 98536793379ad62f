// End to end with failing system calls: kelpo_fault, KELPO linked with POSIX call wrappers
// that fail the Nth call of a kind with a chosen errno (tests/fault/sys_fault.cpp), runs
// over a small tree with a clean archive and an archive whose virus lies in a read-only
// nested archive in a subdirectory, with a decoy tree beside the work directory, whose
// path leads through a symbolic link (as /var/tmp may be one).
//
// Every run, whatever failed, must keep the same promises: it ends, by an exit code of
// KELPO's own and not by a signal; nothing outside the work directory changes; a run that
// ends normally shows its whole log; and it never calls the tree clean when the infected
// archive went unscanned without a line that says so. A few faults have exact results.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include <algorithm>
#include <iostream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/archive_fixture.h"
#include "e2e/decoy.h"

namespace kelpo::test {
namespace {

using Lines = std::vector<std::string>;

// The kinds of call the fault build can fail, as KELPO_FAULT names them.
const Lines kinds = {"mkdirat",  "unlinkat", "fchmodat",   "fchmod", "readlinkat", "openat",
                     "opendir",  "readdir",  "closedir",   "getdents64", "lseek",  "fstatfs",
                     "lstat",    "stat",     "fstat",      "fstatat", "open",      "read",
                     "write",    "close",    "flock",      "fsetxattr", "memfd_create",
                     "posix_spawn", "inotify_init1", "inotify_add_watch", "inotify_rm_watch"};
// fdopendir is called only by the emptiness test of a tmpdir that exists before the run,
// which this fixture's run does not meet: ExistingWorkDirectoryCannotBeListed fails it.
// Nor does it meet fgetxattr (the mark of an existing tmpdir), faccessat and mkdtemp
// (kelpo /check). The counts of the table are those of a run without faults: each log
// line is a write of its own, and the mark of the work directory made is one fsetxattr
// (where it fails, an openat, a write and a close of the mark file beside it).

// Errnos tried for each kind: those the host gives for that call.
const std::map<std::string, Lines> errnos_of = {
    {"mkdirat", {"ENOSPC", "EACCES", "EROFS"}},  {"unlinkat", {"EACCES", "EROFS", "EIO", "EBUSY"}},
    {"fchmodat", {"EPERM", "EROFS", "EIO"}},     {"fchmod", {"EPERM", "EROFS", "EIO"}},
    {"readlinkat", {"EIO", "ENOMEM", "EACCES"}}, {"openat", {"EMFILE", "ENOMEM", "EACCES"}},
    {"opendir", {"EMFILE", "ENOMEM", "EACCES"}}, {"readdir", {"EIO"}},
    {"closedir", {"EIO"}},                       {"getdents64", {"EIO"}},
    {"lseek", {"EINVAL"}},                       {"fstatfs", {"EIO", "ENOMEM"}},
    {"lstat", {"EIO", "ENOMEM", "EACCES"}},
    {"stat", {"EIO", "EACCES"}},                 {"fstat", {"EIO", "ENOMEM"}},
    {"fstatat", {"EIO", "ENOMEM", "EACCES"}},                 {"open", {"EMFILE", "EACCES", "ENOSPC", "EROFS"}},
    {"read", {"EIO"}},                           {"write", {"ENOSPC", "EIO"}},
    {"close", {"EIO", "ENOSPC"}},                {"flock", {"EWOULDBLOCK", "ENOLCK"}},
    {"fsetxattr", {"ENOTSUP", "ENOSPC", "EIO"}},
    {"memfd_create", {"EMFILE", "ENOMEM"}},
    {"posix_spawn", {"ENOMEM", "EAGAIN", "EACCES"}},
    {"inotify_init1", {"EMFILE", "ENOMEM"}},     {"inotify_add_watch", {"ENOSPC", "ENOMEM"}},
    {"inotify_rm_watch", {"EINVAL"}},
};

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class FaultTest : public ArchiveTest {
 protected:
  // The tree lies in "fx" below the sandbox and is named relative to it, so that the
  // case-insensitive lookups list only the sandbox's own
  // directories and every run makes the same calls in the same order.
  FaultTest() {
    std::string p = sb_.host("parts");
    archive("fx/data/A.ZIP", {"file a.txt clean", "dir DOCS", "file DOCS/d.txt doc"});
    archive("fx/data/sub/B.ZIP", {"file b.txt clean", "copy IN/N.ZIP " + p + "/N.ZIP",
                                  "readonly IN/N.ZIP"});
    // The nested archive does not hold the marker itself: only its unpacked file does, so
    // the virus is found only when KELPO unpacks the nested archive.
    archive("parts/N.ZIP", {"copy n.txt " + p + "/payload"});
    sb_.write("parts/payload", "VIRUS inside\n");
    plant_decoy(sb_.host("fx/decoy"));
    set_past_times();
    sb_.mkdir("fx/real");
    ::symlink("real", sb_.host("fx/via").c_str());
    tmpdir_ = "C:fx\\via\\work";
    write_ini();
    before_ = outside();
  }

  // Every fstatfs fails too, but in the rows of fstatfs itself: each listing of the work
  // directory then keeps the two-second window (find.h) and reads it again when it runs
  // out. The narrower window of a local file system turns on how long ago the unpacker
  // wrote there, which a busy machine stretches, and so would the calls a run makes.
  RunResult run_with(const std::string& plan, const std::vector<std::string>& extra_env = {},
                     const std::vector<std::string>& args = {"fx\\data"}) {
    RunOptions o;
    o.fault_build = true;
    o.timeout_seconds = 30;
    std::string wide = "fstatfs:1+:ENOSYS";
    o.env.push_back({"KELPO_FAULT", plan.starts_with("fstatfs:") ? plan
                                    : plan.empty()               ? wide
                                                                 : plan + "," + wide});
    for (const std::string& e : extra_env) o.env.push_back({e, "1"});
    return run(args, o);
  }

  // Everything the run must leave as it was: the searched tree, the nested archive's
  // source, the decoy, the child programs and kelpo.ini.
  std::map<std::string, Snapshot> outside() const {
    std::map<std::string, Snapshot> out;
    for (const char* rel : {"fx/data", "parts", "fx/decoy", "bin", "kelpo/kelpo.ini"})
      out[rel] = snapshot(sb_.host(rel));
    return out;
  }

  // The searched directories' times lie well in the past, so that every run skips their
  // closing re-read alike (find.h): a row that runs seconds after the tree was made, or
  // after the last row, makes the same calls as the run that counted them, however busy
  // the machine.
  void set_past_times() {
    struct timespec past[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
    for (const auto& [rel, what] : snapshot(sb_.host("fx/data")))
      if (what.starts_with("dir ")) ::utimensat(AT_FDCWD, sb_.host("fx/data/" + rel).c_str(), past, 0);
    ::utimensat(AT_FDCWD, sb_.host("fx/data").c_str(), past, 0);
  }

  // Empties what the last run left, so that the next row starts from the same tree.
  void reset() {
    set_past_times();
    remove_deep(sb_.host("fx/real/work"));
    ::rmdir(sb_.host("fx/real/work").c_str());
    ::unlink(sb_.host("fx/real/work.kelpo-mark").c_str());
    for (const char* rel : {"kelpo/kelpo.log", "unz.rec", "scan.rec", "tree.rec"})
      ::unlink(sb_.host(rel).c_str());
  }

  // The number of calls of each kind in a run without faults.
  std::map<std::string, long> baseline_counts() {
    RunResult r = run_with("");
    std::map<std::string, long> out;
    std::smatch m;
    std::string text = r.err;
    std::regex item(R"(\b([a-z_0-9]+)=(\d+))");
    size_t calls = text.find("kelpo_fault: calls");
    std::string line = text.substr(calls, text.find('\n', calls) - calls);
    for (auto it = std::sregex_iterator(line.begin(), line.end(), item); it != std::sregex_iterator(); ++it)
      out[(*it)[1]] = std::stol((*it)[2]);
    reset();
    return out;
  }

  // The number, within its kind, of the `nth` call of `kind` whose path ends with `suffix`,
  // from a traced run without faults; 0 when there is none.
  long call_number(const std::string& kind, const std::string& suffix, int nth = 1) {
    RunResult r = run_with("", {"KELPO_FAULT_TRACE"});
    reset();
    std::istringstream in(r.err);
    std::string prefix = "kelpo_fault: trace " + kind + " ";
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with(prefix) || !line.ends_with(suffix)) continue;
      if (--nth == 0) return std::stol(line.substr(prefix.size()));
    }
    return 0;
  }

  // The numbers, within their kind, of the calls of `kind` that a traced run with `args`
  // and without faults makes on kelpo.ini: from the open that names it to the close after
  // it (KELPO opens nothing else meanwhile).
  std::vector<long> ini_calls(const Lines& args, const std::string& kind) {
    RunResult r = run_with("", {"KELPO_FAULT_TRACE"}, args);
    reset();
    std::vector<long> out;
    std::istringstream in(r.err);
    const std::string trace = "kelpo_fault: trace ";
    bool in_ini = false;
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with(trace)) continue;
      std::istringstream words(line.substr(trace.size()));
      std::string what, path;
      long n = 0;
      words >> what >> n >> path;
      if (what == "open") in_ini = path == sb_.host("kelpo/kelpo.ini");
      if (what == kind && in_ini) out.push_back(n);
      if (what == "close") in_ini = false;
    }
    return out;
  }

  std::string b_archive() const { return "fx\\data\\sub\\B.ZIP"; }

  // The promises every run keeps, whatever failed. Returns what the run gave, for the
  // closing table.
  std::string check_invariants(const std::string& plan, const RunResult& r) {
    SCOPED_TRACE("KELPO_FAULT=" + plan);
    EXPECT_FALSE(r.timed_out) << "the run did not end";
    EXPECT_GE(r.exit_code, 0);
    EXPECT_LE(r.exit_code, 10) << "not one of KELPO's exit codes (a signal gives 128 + N)\n"
                               << r.err;
    EXPECT_TRUE(contains(r.err, "kelpo_fault: " + plan.substr(0, plan.find(':')) + " call"))
        << "the fault was never reached";
    EXPECT_EQ(outside(), before_) << "something outside the work directory changed";

    std::string screen = unix_lines(r.out);
    if (r.exit_code == 0) {
      // A normal end shows the whole log: the alert whenever the verdict says so, and a
      // clean verdict only when the infected archive is reported as not unpacked.
      EXPECT_TRUE(contains(screen, "KELPO for SKORVA Professional logfile - ")) << screen;
      EXPECT_TRUE(contains(screen, "\nArchives found:   ")) << screen;
      bool virus = contains(screen, "\nViruses detected or suspected.\n");
      bool clean = contains(screen, "\nNo viruses found.\n");
      EXPECT_TRUE(virus != clean) << "one verdict\n" << screen;
      if (virus) {
        EXPECT_TRUE(contains(screen, "SKORVA VIRUSALERT: " + b_archive() + "\n")) << screen;
      }
      // A failure that is the entry's own nature (no permission) makes a directory that
      // cannot be listed, which the walks take as empty; any other failure is the host's.
      bool entry_nature = plan.ends_with(":EACCES") || plan.ends_with(":EPERM");
      if (clean && !entry_nature) {
        EXPECT_TRUE(contains(screen, "Unable to unpack:  " + b_archive() + "  (Errorlevel: ") ||
                    contains(screen, "Unable to unpack: " + b_archive() + ": "))
            << "a clean verdict for the infected archive, which was not scanned\n" << screen;
      }
    }
    if (r.exit_code == 6) {
      EXPECT_TRUE(screen.ends_with("\nError: SKORVA scan cancelled.")) << screen;
    }
    std::string verdict = r.exit_code != 0                                    ? ""
                          : contains(screen, "\nViruses detected or suspected.\n") ? " virus"
                          : contains(screen, "\nNo viruses found.\n")              ? " clean"
                                                                               : " none";
    return "exit " + std::to_string(r.exit_code) + verdict;
  }

  RunResult run_row(const std::string& plan, std::string* outcome = nullptr) {
    RunResult r = run_with(plan);
    std::string what = check_invariants(plan, r);
    if (outcome) *outcome = what;
    return r;
  }

  std::map<std::string, Snapshot> before_;
};

// Every kind: with its first errno every call alone, with the others the first, second,
// middle and last call; and every call onward from a few points; all through the same
// promises.
class FaultTable : public FaultTest, public testing::WithParamInterface<std::string> {};

std::vector<std::string> nths_for(long count, bool every) {
  std::vector<std::string> out;
  auto add = [&](long n, bool onward) {
    std::string text = std::to_string(n) + (onward ? "+" : "");
    if (n >= 1 && n <= count && std::find(out.begin(), out.end(), text) == out.end())
      out.push_back(text);
  };
  if (every)
    for (long n = 1; n <= count; ++n) add(n, false);
  for (long n : {1L, 2L, (count + 1) / 2, count}) add(n, false);
  for (long n : {1L, (count + 3) / 4, (count + 1) / 2, (3 * count + 3) / 4, count}) add(n, true);
  return out;
}

// Whether the row `nth` ("N" or "N+") fails one of the calls `ini`.
bool fails_one_of(const std::string& nth, const std::vector<long>& ini) {
  long n = std::stol(nth);
  bool onward = nth.ends_with('+');
  return std::any_of(ini.begin(), ini.end(), [&](long c) { return onward ? c >= n : c == n; });
}

TEST_P(FaultTable, EveryFailureKeepsThePromises) {
  const std::string kind = GetParam();
  long count = baseline_counts()[kind];
  ASSERT_GT(count, 0) << "a run without faults makes no " << kind << " call";
  // A row that fails the open or a read of kelpo.ini, whichever its number, leaves
  // kelpo.ini unread: the run ends as one without kelpo.ini.
  std::vector<long> ini;
  if (kind == "open" || kind == "read") ini = ini_calls({"fx\\data"}, kind);

  std::map<std::string, int> outcomes;
  int rows = 0;
  const Lines& errors = errnos_of.at(kind);
  for (const std::string& error : errors) {
    for (const std::string& nth : nths_for(count, error == errors.front())) {
      std::string outcome;
      std::string plan = kind + ":" + nth + ":" + error;
      RunResult r = run_row(plan, &outcome);
      if (fails_one_of(nth, ini)) {
        EXPECT_EQ(r.exit_code, 1) << plan << "\n" << r.out;
        EXPECT_TRUE(r.out.ends_with("\nError: could not find ")) << plan << "\n" << r.out;
      }
      ++outcomes[outcome];
      ++rows;
      reset();
    }
  }
  std::cout << kind << " (" << count << " calls, " << rows << " rows):";
  for (const auto& [what, n] : outcomes) std::cout << " [" << what << "] x" << n;
  std::cout << "\n";
}

INSTANTIATE_TEST_SUITE_P(Kinds, FaultTable, testing::ValuesIn(kinds),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_F(FaultTest, WithoutFaultsTheFaultBuildRunsAsKelpo) {
  RunResult r = run_with("");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(log(), expected_log({"SKORVA VIRUSALERT: " + b_archive()}, 2, 2, true));
  EXPECT_FALSE(exists(sb_.host("fx/real/work")));
}

TEST_F(FaultTest, WorkDirectoryCannotBeMade) {
  long n = call_number("mkdirat", " work");
  ASSERT_GT(n, 0);
  RunResult r = run_row("mkdirat:" + std::to_string(n) + ":ENOSPC");
  EXPECT_EQ(r.exit_code, 7);
  EXPECT_TRUE(r.out.ends_with("\nError: could not create temp directory: " + tmpdir_ + "\n\n"))
      << r.out;
  EXPECT_FALSE(exists(sb_.host("kelpo/kelpo.log")));
}

TEST_F(FaultTest, LogCannotBeOpenedForWriting) {
  long n = call_number("open", "/kelpo/kelpo.log");
  ASSERT_GT(n, 0);
  RunResult r = run_row("open:" + std::to_string(n) + ":EROFS");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(contains(r.out, "\nWarning: could not write log file: " + sb_.dos("kelpo") +
                                  "\\kelpo.log\n"))
      << r.out;
  EXPECT_TRUE(contains(mask_times(r.out), unix_lines(expected_log({"SKORVA VIRUSALERT: " + b_archive()},
                                                                  2, 2, true))))
      << "the lines are shown from memory\n" << r.out;
}

TEST_F(FaultTest, LogCannotBeReadBack) {
  long n = call_number("open", "/kelpo/kelpo.log", 2);
  ASSERT_GT(n, 0);
  RunResult r = run_row("open:" + std::to_string(n) + ":EMFILE");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(contains(r.out, "\nWarning: could not read log file: " + sb_.dos("kelpo") +
                                  "\\kelpo.log\n"))
      << r.out;
  EXPECT_TRUE(contains(mask_times(r.out), unix_lines(expected_log({"SKORVA VIRUSALERT: " + b_archive()},
                                                                  2, 2, true))))
      << r.out;
}

// A directory of the searched tree that cannot be listed is logged, and the search goes on;
// the report names it as a host path.
TEST_F(FaultTest, SearchedDirectoryCannotBeListed) {
  kelpo_keys_ = "report=" + sb_.host("report.jsonl") + "\n";
  write_ini();
  before_ = outside();
  long n = call_number("open", "/fx/data/sub");
  ASSERT_GT(n, 0);
  RunResult r = run_row("open:" + std::to_string(n) + ":EACCES");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(log(), expected_log({"Unable to search:  fx\\data\\sub"}, 1, 1, false));
  Lines report = report_objects("report.jsonl");
  EXPECT_NE(std::find(report.begin(), report.end(),
                      "{\"event\": \"unable_to_search\", \"directory\": \"" +
                          sb_.host("fx/data/sub") + "\"}"),
            report.end())
      << testing::PrintToString(report);
}

// An existing tmpdir that cannot be read is not proved empty: the run does not take it.
TEST_F(FaultTest, ExistingWorkDirectoryCannotBeListed) {
  for (const char* plan : {"fdopendir:1:ENOMEM", "readdir:1:EIO"}) {
    sb_.mkdir("fx/real/work");
    ASSERT_EQ(::chmod(sb_.host("fx/real/work").c_str(), 0700), 0);
    RunResult r = run_row(plan);
    EXPECT_EQ(r.exit_code, 7) << plan;
    EXPECT_TRUE(r.out.ends_with("\nError: temp directory is not empty: " + tmpdir_ + "\n\n"))
        << plan << "\n" << r.out;
    EXPECT_TRUE(exists(sb_.host("fx/real/work"))) << "a tmpdir the run did not make stays";
    reset();
  }
}

TEST_F(FaultTest, UnpackerCannotBeStarted) {
  long n = call_number("posix_spawn", "/bin/unz");
  ASSERT_GT(n, 0);
  RunResult r = run_row("posix_spawn:" + std::to_string(n) + ":EAGAIN");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(log(), expected_log({"Unable to unpack:  fx\\data\\A.ZIP  (Errorlevel: -1)",
                                 "SKORVA VIRUSALERT: " + b_archive()},
                                2, 1, true));
}

TEST_F(FaultTest, ScannerCannotBeStarted) {
  long n = call_number("posix_spawn", "/bin/skorva");
  ASSERT_GT(n, 0);
  RunResult r = run_row("posix_spawn:" + std::to_string(n) + ":ENOMEM");
  EXPECT_EQ(r.exit_code, 6);
  EXPECT_EQ(log(), log_head() + "\r\nError: SKORVA scan cancelled.");
  EXPECT_FALSE(exists(sb_.host("fx/real/work"))) << "the work directory it made is removed";
}

// A top-level archive that its unpacker refuses is copied into the work directory and
// scanned: by a reflink, else copy_file_range, else read and write, all through the
// wrappers. A copy that cannot be made leaves the failure line alone, and nothing of it.
TEST_F(FaultTest, FailedArchiveIsCopiedWhateverWayTheHostOffers) {
  // The marker lies in A.ZIP's own bytes, after the order that fails.
  sb_.write("fx/data/A.ZIP", "fail 4\nfile a.txt VIRUS\n");
  set_past_times();
  before_ = outside();
  long copy_open = call_number("openat", " A.ZIP");
  ASSERT_GT(copy_open, 0);
  std::string a = "fx\\data\\A.ZIP";
  const Lines copied = {"Unable to unpack:  " + a + "  (Errorlevel: 4)", "SKORVA VIRUSALERT: " + a,
                        "SKORVA VIRUSALERT: " + b_archive()};
  const Lines not_copied = {"Unable to unpack:  " + a + "  (Errorlevel: 4)",
                            "SKORVA VIRUSALERT: " + b_archive()};
  struct Row {
    std::string plan;
    Lines events;
  };
  const Row rows[] = {
      {"ficlone:1+:EOPNOTSUPP", copied},
      {"ficlone:1+:EXDEV,copy_file_range:1+:EXDEV", copied},  // read and write
      {"ficlone:1+:EOPNOTSUPP,copy_file_range:1+:ENOSPC", not_copied},
      {"openat:" + std::to_string(copy_open) + ":EACCES", not_copied},
  };
  for (const Row& row : rows) {
    RunResult r = run_row(row.plan);
    std::istringstream items(row.plan);
    for (std::string item; std::getline(items, item, ',');)
      EXPECT_TRUE(contains(r.err, "kelpo_fault: " + item.substr(0, item.find(':')) + " call"))
          << item << " was never reached";
    EXPECT_EQ(r.exit_code, 0) << row.plan << "\n" << r.out;
    EXPECT_EQ(log(), expected_log(row.events, 2, 1, true)) << row.plan;
    EXPECT_FALSE(exists(sb_.host("fx/real/work"))) << row.plan;
    reset();
  }
}

// ---- kelpo.ini: read once per run; a reading that fails is a kelpo.ini that cannot be read

// A run and kelpo /check each take every key from one reading: one open, one close.
TEST_F(FaultTest, KelpoIniIsReadOncePerRun) {
  for (const Lines& args : {Lines{"fx\\data"}, Lines{"/check"}}) {
    SCOPED_TRACE(args[0]);
    EXPECT_EQ(ini_calls(args, "open").size(), 1u);
    EXPECT_EQ(ini_calls(args, "close").size(), 1u);
  }
}

// Whichever read of kelpo.ini fails, at its open, its first read, part-way through a file
// of several reads or at its end, the run ends as one without kelpo.ini (exit code 1, no
// key taken from a reading in part), and kelpo /check says it cannot be read.
TEST_F(FaultTest, KelpoIniReadingThatFailsIsAnUnreadableKelpoIni) {
  const std::string ini = sb_.host("kelpo/kelpo.ini");
  ASSERT_EQ(::rename(ini.c_str(), (ini + ".away").c_str()), 0);
  RunResult none = sb_.run({"fx\\data"});
  RunResult none_check = sb_.run({"/check"});
  ASSERT_EQ(::rename((ini + ".away").c_str(), ini.c_str()), 0);
  ASSERT_EQ(none.exit_code, 1) << none.out;
  ASSERT_TRUE(none.out.ends_with("\nError: could not find ")) << none.out;

  struct Row {
    const char* name;
    const char* kind;
    const char* error;
    int which;        // the call of that kind on kelpo.ini, from 1; -1 for the last
    bool long_file;   // a comment longer than the text file's buffer before [Packer1]
  };
  for (const Row& row : {Row{"open", "open", "EACCES", 1, false},
                         Row{"first_read", "read", "EIO", 1, false},
                         Row{"read_at_end", "read", "EIO", -1, false},
                         Row{"read_part_way", "read", "EIO", 2, true}}) {
    SCOPED_TRACE(row.name);
    kelpo_keys_ = row.long_file ? "; " + std::string(100000, 'c') + "\n" : "";
    write_ini();
    before_ = outside();
    for (const Lines& args : {Lines{"fx\\data"}, Lines{"/check"}}) {
      std::vector<long> calls = ini_calls(args, row.kind);
      ASSERT_GE(calls.size(), row.long_file ? 3u : 1u) << "a long file takes several reads";
      long n = row.which < 0 ? calls.back() : calls[static_cast<size_t>(row.which - 1)];
      std::string plan = std::string(row.kind) + ":" + std::to_string(n) + ":" + row.error;
      RunResult r = run_with(plan, {}, args);
      check_invariants(plan, r);
      const RunResult& expected = args[0] == "/check" ? none_check : none;
      EXPECT_EQ(r.exit_code, expected.exit_code) << args[0] << "\n" << r.out;
      EXPECT_EQ(r.out, expected.out) << args[0];
      EXPECT_FALSE(exists(sb_.host("kelpo/kelpo.log")));
      EXPECT_FALSE(exists(sb_.host("scan.rec"))) << "the scanner was started";
      EXPECT_FALSE(exists(sb_.host("fx/real/work")));
      reset();
    }
  }
}

}  // namespace
}  // namespace kelpo::test
