// kelpo-clamav as KELPO runs it, against the real clamscan and a real clamd with the
// build's one-signature test database.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include "clamd_scan.h"
#include "harness.h"
#include "platform/dos_path.h"
#include "test_string.h"
#include "tree_stream.h"
#include "work_tree.h"

namespace kelpo::clamav::test {
namespace {

// Appended after the target by work_call; together they form the call for a work directory.
const std::vector<std::string> work_options = {"/command", "/nomem"};
// The call for a memory scan. It has no real target, so its tests ask whether the engine works,
// and its exit codes differ from those of a work directory.
const std::vector<std::string> memory_call = {"*.*", "/noboot", "/nofile", "/silent"};
// Goes straight after a relative path to give one whole line of output. ClamAV itself adds
// ".UNOFFICIAL" to the names of signatures that come from a database other than its official ones.
const std::string found = ": Eicar-Test-Signature.UNOFFICIAL FOUND\n";

std::vector<std::string> work_call(const std::string& target) {
  std::vector<std::string> args{target};
  args.insert(args.end(), work_options.begin(), work_options.end());
  return args;
}

std::vector<std::string> with(std::vector<std::string> lines, const std::string& line) {
  // The line goes to the end, and the first line of a key is the one that counts. So this can add
  // a key that is not there yet, but it cannot change a value already given.
  lines.push_back(line);
  return lines;
}

std::string dos_upper(const std::string& host_path) {
  return platform::dos_upper(kelpo::test::dos(host_path));
}

// A tree with the test file two folders down, beside clean files.
void nested_tree(const Install& in) {
  // The paths are relied on elsewhere: the expected lines name sub/deeper/eicar.com, a link test
  // points at readme.txt, and the tar test counts these three files.
  in.put("readme.txt", "nothing to see\n");
  in.put("sub/clean.dat", "plain data\n");
  in.put("sub/deeper/eicar.com", test_virus_text());
}

// One call on a work directory and all that must come of it. Tree, settings and target are
// functions of the Install because its paths exist only once its folder has been made. In the
// cases here 0 is a clean tree, 3 an alert and 5 no verdict.
struct ScanCase {
  const char* name;
  std::function<void(const Install&)> tree;
  std::function<std::vector<std::string>(const Install&)> settings;
  std::function<std::string(const Install&)> target;
  int exit_code;
  std::string out;  // standard output exactly
  std::string err;  // a part of standard error; empty: standard error is empty
};

void check(const ScanCase& c) {
  SCOPED_TRACE(c.name);
  Install in;
  // Tree first, then settings, then the call: a settings function may itself create what it names,
  // such as a script, a database folder or a dead clamd's configuration.
  c.tree(in);
  in.settings(c.settings(in));
  Result r = in.run(work_call(c.target(in)));
  EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
  EXPECT_EQ(r.out, c.out);
  // An empty expectation demands silence, so an unexpected warning fails a case even when its
  // verdict is right.
  if (c.err.empty())
    EXPECT_EQ(r.err, "");
  else
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
}

auto plain_target = [](const Install& in) { return in.work(); };
auto clamscan = [](const Install&) { return clamscan_settings(); };
auto no_tree = [](const Install&) {};

TEST(ClamscanWorkDir, Verdicts) {
  const ScanCase cases[] = {
      {"clean_tree", [](const Install& in) { in.put("a.txt", "hello\n"); in.put("d/b.txt", "x"); },
       clamscan, plain_target, 0, "", ""},
      {"empty_directory", no_tree, clamscan, plain_target, 0, "", ""},
      {"infected_at_top", [](const Install& in) { in.put("eicar.txt", test_virus_text()); },
       clamscan, plain_target, 3, "eicar.txt" + found, ""},
      {"infected_nested", nested_tree, clamscan, plain_target, 3, "sub/deeper/eicar.com" + found,
       ""},
      {"two_infected_files",
       [](const Install& in) {
         in.put("a/one.txt", test_virus_text());
         // The line end after the text makes this file differ from the first and must not keep the
         // signature from matching.
         in.put("b/two.txt", test_virus_text() + "\n");
       },
       clamscan, plain_target, 3, "a/one.txt" + found + "b/two.txt" + found, ""},
      {"host_target_with_pattern", nested_tree, clamscan,
       [](const Install& in) { return in.work() + "/*.*"; }, 3, "sub/deeper/eicar.com" + found, ""},
      {"dos_target_upper_case", nested_tree, clamscan,
       [](const Install& in) { return dos_upper(in.work()); }, 3, "sub/deeper/eicar.com" + found,
       ""},
      {"dos_target_with_pattern", nested_tree, clamscan,
       [](const Install& in) { return dos_upper(in.work()) + "\\*.*"; }, 3,
       "sub/deeper/eicar.com" + found, ""},
      {"options_reach_the_engine", nested_tree,
       [](const Install&) { return with(clamscan_settings(), "options=--exclude  eicar"); },
       plain_target, 0, "", ""},
      {"database_relative_to_program",
       nested_tree,
       [](const Install& in) {
         // The database is copied beside the program and named just "db": a relative path has to
         // be taken from the program's folder, not from the directory the tests happen to run in.
         std::filesystem::copy(KELPO_CLAMAV_DB_DIR, in.prog() + "/db");
         return std::vector<std::string>{"engine=clamscan", "clamscan=" CLAMSCAN_PATH,
                                         "database=db"};
       },
       plain_target, 3, "sub/deeper/eicar.com" + found, ""},
      {"database_in_dos_form", nested_tree,
       [](const Install&) {
         // The upper-cased form no longer matches the folder's name on disk letter by letter, so
         // the setting must go through the same lookup without case as the target does.
         return std::vector<std::string>{"engine=clamscan", "clamscan=" CLAMSCAN_PATH,
                                         "database=" + dos_upper(KELPO_CLAMAV_DB_DIR)};
       },
       plain_target, 3, "sub/deeper/eicar.com" + found, ""},
  };
  for (const ScanCase& c : cases) check(c);
}

// With clamscan as the engine the first scan of a caller's run says once that clamscan
// reloads the database for every archive and how to start clamd; the next scans of the
// same run (the same caller, the same work directory) say nothing, and clamd says nothing.
TEST(SlowEngine, NamedOncePerRun) {
  Install in;
  // Install has marked the work directory as already told, to keep the note out of the other
  // tests. Taking the mark off brings back a run that has not seen it; the assertion also stops
  // the test where the attribute could not be set.
  ASSERT_EQ(::removexattr(in.work().c_str(), "user.kelpo-clamav.noted"), 0);
  nested_tree(in);
  in.settings(clamscan_settings());
  const std::string note =
      "kelpo-clamav: note: clamscan loads the whole virus database again for every archive; start "
      "clamd to load "
      "it once (Debian: apt-get install clamav-daemon; systemctl start clamav-daemon) and set "
      "engine=auto or "
      "engine=clamd in kelpo-clamav.ini\n";
  Result first = in.run(work_call(in.work()));
  EXPECT_EQ(first.exit_code, 3);
  EXPECT_EQ(first.err, note);
  // Same caller and same directory as before: both runs are children of this test process. The
  // first run must therefore have left its mark, and the verdict stays 3 with or without the note.
  Result second = in.run(work_call(in.work()));
  EXPECT_EQ(second.exit_code, 3);
  EXPECT_EQ(second.err, "");
}

// A screen that is a pipe whose reader has left: the line naming the infected file cannot
// be written, and the verdict is still the alert, not death by SIGPIPE.
TEST(ClamscanWorkDir, ClosedScreenKeepsTheVerdict) {
  Install in;
  nested_tree(in);
  in.settings(clamscan_settings());
  // Install::run sends the output to a file, which can always be written, so this test starts the
  // program itself with a pipe as its standard output. With the reading end closed, the first
  // write to it fails.
  int screen[2];
  ASSERT_EQ(::pipe(screen), 0);
  ::close(screen[0]);
  std::string program = in.prog() + "/kelpo-clamav";
  std::vector<std::string> args = work_call(in.work());
  std::vector<char*> argv{program.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, screen[1], 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t pipe_default;
  sigemptyset(&pipe_default);
  sigaddset(&pipe_default, SIGPIPE);
  // An ignored signal stays ignored across exec. If the test process had SIGPIPE ignored, the
  // program would inherit that and could not die of it, and the test would pass without having
  // tried anything. Setting the default action makes the danger real.
  posix_spawnattr_setsigdefault(&attr, &pipe_default);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(screen[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A program killed by SIGPIPE has no exit code, so this is checked before the code is read, and
  // the message then names the signal.
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 3);
}

// Ways in which an engine can fail, with an infected tree in most of them. Each must end with 5
// and a reason: a 0 would pass the tree as clean, and a 3 would claim a finding that nobody made.
TEST(ClamscanWorkDir, NoVerdictIsNeverClean) {
  auto broken_db = [](const Install& in) {
    kelpo::test::make_dirs(in.dir().host("bad-db"));
    kelpo::test::write_file(in.dir().host("bad-db/broken.ndb"), "this is no signature\n");
    return std::vector<std::string>{"engine=clamscan", "clamscan=" CLAMSCAN_PATH,
                                    "database=" + in.dir().host("bad-db")};
  };
  const ScanCase cases[] = {
      {"engine_missing", nested_tree,
       [](const Install& in) {
         return std::vector<std::string>{"engine=clamscan", "clamscan=" + in.dir().host("none")};
       },
       plain_target, 5, "", "cannot start"},
      {"database_broken", nested_tree, broken_db, plain_target, 5, "", "Malformed database"},
      {"database_folder_empty", nested_tree,
       [](const Install& in) {
         kelpo::test::make_dirs(in.dir().host("empty-db"));
         return std::vector<std::string>{"engine=clamscan", "clamscan=" CLAMSCAN_PATH,
                                         "database=" + in.dir().host("empty-db")};
       },
       plain_target, 5, "", ": run freshclam"},
      {"engine_killed",
       nested_tree,
       [](const Install& in) {
         // The script kills its own shell, so the engine ends by a signal and has no exit code
         // that could be read as a verdict.
         return std::vector<std::string>{"engine=clamscan",
                                         "clamscan=" + in.script("killed", "kill -KILL $$")};
       },
       plain_target, 5, "", "ended by signal 9"},
      {"engine_hangs", nested_tree,
       [](const Install& in) {
         // exec puts sleep in the place of the shell. Ending the engine's process then ends the
         // sleep itself, and no leftover keeps running for ten minutes.
         return std::vector<std::string>{"engine=clamscan", "timeout=1",
                                         "clamscan=" + in.script("hangs", "exec sleep 600")};
       },
       plain_target, 5, "", "did not finish within 1 seconds"},
      // An engine that ends with 0 after Control-C gives no clean verdict: the user stopped it.
      {"engine_interrupted", nested_tree,
       [](const Install& in) {
         // $PPID is the process that started the script, kelpo-clamav itself. The script then ends
         // normally with 0, the code clamscan uses for clean, so the signal has to outweigh it.
         return std::vector<std::string>{"engine=clamscan",
                                         "clamscan=" + in.script("interrupted", "kill -INT $PPID")};
       },
       plain_target, 5, "", "interrupted (signal 2)"},
      {"engine_exit_code_unknown", nested_tree,
       [](const Install& in) {
         // The engine's own words must reach the user, followed by the program's line: the
         // expected part spans the end of the one and the beginning of the other.
         return std::vector<std::string>{"engine=clamscan",
                                         "clamscan=" + in.script("odd", "echo odd >&2; exit 40")};
       },
       plain_target, 5, "", "odd\nkelpo-clamav: "},
      {"work_directory_missing", no_tree, clamscan,
       [](const Install& in) { return in.dir().host("gone"); }, 5, "", "cannot open the directory"},
      {"target_on_other_drive", no_tree, clamscan,
       [](const Install&) { return std::string("D:\\WORK\\*.*"); }, 5, "", "drive"},
      {"unknown_engine", nested_tree,
       [](const Install&) { return std::vector<std::string>{"engine=skorva"}; }, plain_target, 5,
       "", "engine must be"},
  };
  for (const ScanCase& c : cases) check(c);
}

TEST(ClamscanWorkDir, BadUsageIsNoCleanVerdict) {
  Install in;
  in.settings(clamscan_settings());
  // No arguments, options without a target, two targets and an unknown option. A mistaken call
  // also ends with 5, as the caller would otherwise go on as if the tree had been scanned.
  const std::vector<std::string> calls[] = {
      {}, {"/command", "/nomem"}, {in.work(), in.work(), "/command"}, {in.work(), "/bogus"}};
  for (const auto& args : calls) {
    Result r = in.run(args);
    EXPECT_EQ(r.exit_code, 5);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("usage: kelpo-clamav"), std::string::npos) << r.err;
  }
}

// A memory scan has no tree and no output, so settings and exit code are enough. Here 0 means the
// engine works and 2 that it does not; the 5 of a work directory does not occur.
struct MemoryCase {
  const char* name;
  std::function<std::vector<std::string>(const Install&)> settings;
  int exit_code;
};

void check(const MemoryCase& c) {
  SCOPED_TRACE(c.name);
  Install in;
  in.settings(c.settings(in));
  Result r = in.run(memory_call);
  EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  // Standard error must be empty exactly when the code is 0: a failure without a reason is as
  // wrong as a working engine that complains.
  EXPECT_EQ(r.err.empty(), c.exit_code == 0) << r.err;
}

TEST(MemoryScan, ChecksThatTheEngineWorks) {
  const MemoryCase cases[] = {
      {"clamscan_sound", clamscan, 0},
      {"engine_missing",
       [](const Install& in) {
         return std::vector<std::string>{"engine=clamscan", "clamscan=" + in.dir().host("none")};
       },
       2},
      {"database_broken",
       [](const Install& in) {
         // Here the setting names a single database file instead of a folder, and its line is no
         // valid signature.
         kelpo::test::write_file(in.dir().host("broken.ndb"), "no:signature\n");
         return std::vector<std::string>{"engine=clamscan", "clamscan=" CLAMSCAN_PATH,
                                         "database=" + in.dir().host("broken.ndb")};
       },
       2},
      {"engine_killed",
       [](const Install& in) {
         return std::vector<std::string>{"engine=clamscan",
                                         "clamscan=" + in.script("killed", "kill -KILL $$")};
       },
       2},
      {"engine_interrupted",
       [](const Install& in) {
         // The script signals its parent, kelpo-clamav, and ends with 0. With SIGQUIT in place of
         // the SIGINT used for the work directory, a second stopping signal is covered.
         return std::vector<std::string>{"engine=clamscan",
                                         "clamscan=" + in.script("interrupted", "kill -QUIT $PPID")};
       },
       2},
      {"unknown_engine", [](const Install&) { return std::vector<std::string>{"engine=x"}; }, 2},
  };
  for (const MemoryCase& c : cases) check(c);
}

// clamd: one daemon for the binary. kelpo-clamav speaks clamd's socket protocol itself; the
// rows that must not need clamdscan name a missing one, so only the socket can give their
// verdict.
std::vector<std::string> socket_settings(const Install& in, const std::string& engine) {
  // Asking for the path of the configuration starts the shared clamd if no test has done so yet.
  // No settings line names clamscan; a case that needs one adds it.
  return {"engine=" + engine, "clamdscan=" + in.dir().host("none"),
          "clamd_config=" + shared_clamd().config};
}

// The reader takes a key's first line, so the values that rows change are parameters.
std::vector<std::string> clamdscan_settings(const std::string& engine,
                                            const std::string& config = shared_clamd().config,
                                            const std::string& clamdscan = CLAMDSCAN_PATH) {
  // The default arguments are worked out at each call that leaves them out, so a caller who passes
  // a configuration of its own does not start the shared clamd.
  return {"engine=" + engine, "clamd_transport=clamdscan", "clamdscan=" + clamdscan,
          "clamd_config=" + config};
}

auto over_socket = [](const Install& in) { return socket_settings(in, "clamd"); };

TEST(ClamdWorkDir, VerdictsOverTheSocket) {
  const ScanCase cases[] = {
      {"clean_tree", [](const Install& in) { in.put("a.txt", "hello\n"); }, over_socket,
       plain_target, 0, "", ""},
      {"empty_directory", no_tree, over_socket, plain_target, 0, "", ""},
      {"infected_nested", nested_tree, over_socket, plain_target, 3,
       "sub/deeper/eicar.com" + found, ""},
      {"two_infected_files_in_bytewise_order",
       [](const Install& in) {
         // Written in the reverse of the expected order, so the sorted output cannot come from the
         // order in which the files were made.
         in.put("b/two.txt", test_virus_text());
         in.put("a/one.txt", test_virus_text() + "\n");
       },
       over_socket, plain_target, 3, "a/one.txt" + found + "b/two.txt" + found, ""},
      {"host_target_with_pattern", nested_tree, over_socket,
       [](const Install& in) { return in.work() + "/*.*"; }, 3, "sub/deeper/eicar.com" + found, ""},
      {"dos_target_with_pattern", nested_tree,
       [](const Install& in) { return socket_settings(in, "CLAMD"); },
       [](const Install& in) { return dos_upper(in.work()) + "\\*.*"; }, 3,
       "sub/deeper/eicar.com" + found, ""},
      {"multiscan", nested_tree,
       [](const Install& in) { return with(socket_settings(in, "clamd"), "options=--multiscan"); },
       plain_target, 3, "sub/deeper/eicar.com" + found, ""},
      // clamd's MULTISCAN answers nothing for a tree without files.
      {"multiscan_of_a_tree_without_files",
       [](const Install& in) { kelpo::test::make_dirs(in.work() + "/empty/sub"); },
       [](const Install& in) { return with(socket_settings(in, "clamd"), "options=-m"); },
       plain_target, 0, "", ""},
      // No clamscan and no clamdscan: the verdict can come from clamd's socket only.
      {"auto_takes_clamd_when_it_answers", nested_tree,
       [](const Install& in) {
         // With clamdscan and clamscan both missing, auto has a single engine left. Had it passed
         // over the running clamd, the case would end with 5 instead of 3.
         return with(socket_settings(in, "auto"), "clamscan=" + in.dir().host("none"));
       },
       plain_target, 3, "sub/deeper/eicar.com" + found, ""},
      {"auto_takes_clamscan_when_clamd_is_silent", nested_tree,
       [](const Install& in) {
         // The reverse of the case before: the configuration names a socket that does not exist,
         // so auto has to go on to clamscan, which has a real program and database here.
         return std::vector<std::string>{"engine=auto", "clamscan=" CLAMSCAN_PATH,
                                         "database=" KELPO_CLAMAV_DB_DIR,
                                         "clamd_config=" + write_dead_clamd_config(in)};
       },
       plain_target, 3, "sub/deeper/eicar.com" + found, ""},
      // Only clamdscan knows other options, so they take it; here it is missing.
      {"other_options_need_clamdscan", nested_tree,
       [](const Install& in) { return with(socket_settings(in, "clamd"), "options=--allmatch"); },
       plain_target, 5, "", "cannot start"},
      {"clamd_not_answering", nested_tree,
       [](const Install& in) {
         // engine=clamd is a demand, not a preference. Although clamdscan is there, a silent clamd
         // ends the call with 5, and the reason names the missing socket.
         return std::vector<std::string>{"engine=clamd", "clamdscan=" CLAMDSCAN_PATH,
                                         "clamd_config=" + write_dead_clamd_config(in)};
       },
       plain_target, 5, "", "clamd is not running: there is no socket "},
      {"unknown_transport", nested_tree,
       [](const Install& in) { return with(socket_settings(in, "clamd"), "clamd_transport=tcp"); },
       plain_target, 5, "", "clamd_transport must be"},
  };
  for (const ScanCase& c : cases) check(c);
}

TEST(ClamdWorkDir, ClamdscanTransport) {
  const ScanCase cases[] = {
      {"clean_tree", [](const Install& in) { in.put("a.txt", "hello\n"); },
       [](const Install&) { return clamdscan_settings("clamd"); }, plain_target, 0, "", ""},
      {"infected_nested", nested_tree, [](const Install&) { return clamdscan_settings("auto"); },
       plain_target, 3, "sub/deeper/eicar.com" + found, ""},
      {"clamd_not_answering", nested_tree,
       [](const Install& in) {
         // In this transport it is clamdscan that meets the silent clamd. It ends with its code
         // for an error, 2, which must become "no verdict" and be named in the reason.
         return clamdscan_settings("clamd", write_dead_clamd_config(in));
       },
       plain_target, 5, "", "exit code 2"},
      {"clamdscan_missing", nested_tree,
       [](const Install& in) {
         return clamdscan_settings("clamd", shared_clamd().config, in.dir().host("none"));
       },
       plain_target, 5, "", "cannot start"},
  };
  for (const ScanCase& c : cases) check(c);
}

// A clamd that runs as another user cannot open the work directory (mode 0700): clamdscan
// then hands it open files.
TEST(ClamdWorkDir, ClamdOfAnotherUserGetsOpenFiles) {
  const Clamd* other = other_user_clamd();
  if (!other) GTEST_SKIP() << "only root can start clamd as another user";
  // Two steps: the outer call picks the clamdscan to use, the inner one runs for each case when
  // its folder exists. An empty path stands for a program that is missing from that folder.
  // `other` is kept as a pointer, which is fine because the daemon lives until the binary ends.
  auto settings = [other](const std::string& clamdscan) {
    return [other, clamdscan](const Install& in) {
      return std::vector<std::string>{
          "engine=clamd", "clamd_config=" + other->config,
          "clamdscan=" + (clamdscan.empty() ? in.dir().host("none") : clamdscan)};
    };
  };
  const ScanCase cases[] = {
      {"infected_nested", nested_tree, settings(CLAMDSCAN_PATH), plain_target, 3,
       "sub/deeper/eicar.com" + found, ""},
      {"clean_tree", [](const Install& in) { in.put("a.txt", "hello\n"); },
       settings(CLAMDSCAN_PATH), plain_target, 0, "", ""},
      // The socket alone gives no verdict here, and never a clean one.
      {"no_clamdscan_to_step_in", nested_tree, settings(""), plain_target, 5, "", "cannot start"},
  };
  for (const ScanCase& c : cases) check(c);
}

// The samples of a review that found ClamAV's default limits skipping files in silence:
// 15 folders deep is past clamscan's default recursion, past 15 past clamd's, and a member
// above 100 MB past both file-size limits. ClamAV scans no file of 2 GiB or more at all:
// that one, clean, is an alert.
constexpr long long big_member = 110 * 1024 * 1024;
// Exactly 2147483648 bytes, the first size ClamAV no longer scans. put_sparse makes it a hole, so
// it takes almost no disk.
constexpr long long past_clamav = 2048LL * 1024 * 1024;
// Used for two kinds of file: one that no engine can scan whole, and one that is larger than the
// limits the user has set. Both are reported as an alert and not left out.
const std::string exceeded = ": Heuristics.Limits.Exceeded.MaxFileSize FOUND\n";

// Every sample must end in an alert, so a row has no exit code of its own; check_samples supplies
// the 3.
struct LimitRow {
  const char* name;
  std::function<void(const Install&)> tree;
  std::string out;
};

std::vector<LimitRow> review_samples() {
  auto deep = [](int folders) {
    // The depth is captured by value because the function runs long after deep() has returned. The
    // name stays empty here and is filled in from the list below.
    return LimitRow{"", [folders](const Install& in) {
                      in.put(at_depth(folders, "eicar.com"), test_virus_text());
                    },
                    at_depth(folders, "eicar.com") + found};
  };
  std::vector<LimitRow> rows = {deep(14), deep(15), deep(16), deep(40)};
  const char* names[] = {"depth_14", "depth_15", "depth_16", "depth_40"};
  // Names and rows are matched by position, so a depth added to one list has to be added to the
  // other and to the count in this loop.
  for (size_t i = 0; i < 4; ++i) rows[i].name = names[i];
  rows.push_back({"member_above_100_MB",
                  [](const Install& in) {
                    in.put("small.txt", "x");
                    // 110 MiB are 115343360 bytes, past a limit of 100 MiB, which is 104857600.
                    // The test text sits at the very end, so an engine that stopped at its limit
                    // would not come to it.
                    in.put_sparse("sub/big.bin", big_member, test_virus_text());
                  },
                  "sub/big.bin" + found});
  rows.push_back({"clean_file_past_clamav",
                  [](const Install& in) { in.put_sparse("huge.bin", past_clamav, "clean"); },
                  "huge.bin" + exceeded});
  rows.push_back({"deep_and_big_together",
                  [](const Install& in) {
                    in.put(at_depth(33, "a.com"), test_virus_text());
                    // The expected order is bytewise over the whole path. Both files lie below
                    // d1/.../d20/, where "big.bin" meets "d21/...", and "b" comes before "d", so
                    // the big file is named first although the other was written first.
                    in.put_sparse(at_depth(20, "big.bin"), big_member, test_virus_text());
                  },
                  at_depth(20, "big.bin") + found + at_depth(33, "a.com") + found});
  return rows;
}

void check_samples(const std::function<std::vector<std::string>(const Install&)>& settings) {
  // The same samples go through every engine and transport, so all must give the same lines.
  // Standard error has to stay empty as well: how the limits were got round is no concern of the
  // user.
  for (const LimitRow& row : review_samples())
    check(ScanCase{row.name, row.tree, settings, plain_target, 3, row.out, ""});
}

TEST(EngineLimits, ClamscanSkipsNothingInSilence) { check_samples(clamscan); }

TEST(EngineLimits, ClamdOverTheSocketSkipsNothingInSilence) { check_samples(over_socket); }

TEST(EngineLimits, ClamdThroughClamdscanSkipsNothingInSilence) {
  check_samples([](const Install&) { return clamdscan_settings("clamd"); });
}

TEST(EngineLimits, SettingsStillWin) {
  // 14 folders down is a depth that the engine reaches without any setting, as the sample for that
  // depth shows. With --max-dir-recursion 3 the file lies out of reach, and the clean verdict
  // proves that the user's value took effect.
  auto sample_at_14 = [](const Install& in) { in.put(at_depth(14, "x.com"), test_virus_text()); };
  // The member of 110 MiB is scanned whole by default. With a file size of 1M or a budget of 50 MB
  // it is past what the user allows, so the alert names the limit and not the signature at its
  // end.
  auto big = [](const Install& in) { in.put_sparse("big.bin", big_member, test_virus_text()); };
  const ScanCase cases[] = {
      // clamscan takes the first of a repeated option: ours must give way, not come first.
      {"own_dir_recursion", sample_at_14,
       [](const Install&) { return with(clamscan_settings(), "options=--max-dir-recursion 3"); },
       plain_target, 0, "", ""},
      {"own_file_size", big,
       [](const Install&) { return with(clamscan_settings(), "options=--max-filesize 1M"); },
       plain_target, 3, "big.bin" + exceeded, ""},
      {"budget_below_the_member", big,
       [](const Install&) { return with(clamscan_settings(), "maxworkmb=50"); }, plain_target, 3,
       "big.bin" + exceeded, ""},
  };
  for (const ScanCase& c : cases) check(c);
}

// A file at the end of a chain of `folders` folders named with `name_size` letters, made
// each from the one above, so that its path may pass what the host takes (PATH_MAX): a
// file of `size` bytes (sparse) that ends with `tail`. Returns its path below work/.
std::string put_past_path_max(const Install& in, int folders, size_t name_size,
                              long long size, const std::string& tail) {
  std::string rel;
  // The work directory is opened by path and everything below it from a descriptor. No call is
  // given a path longer than one name, so the limit on a path's length does not apply.
  int at = ::open(in.work().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (int i = 0; i < folders && at >= 0; ++i) {
    // The letter changes with each level, a to z and over again: level 0 and level 26 are both
    // made of "a".
    std::string name(name_size, static_cast<char>('a' + i % 26));
    ::mkdirat(at, name.c_str(), 0755);
    // The folder above is closed as soon as the one below is open, so two descriptors are enough
    // even for 2100 levels. A failure leaves -1 in `at`, which ends the loop and is reported at
    // the end.
    int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(at);
    at = next;
    rel += name + "/";
  }
  int fd = at < 0 ? -1 : ::openat(at, "e.com", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // The file gets its length first and the tail at its end, so `size` must be at least the tail's
  // length. A shorter write counts as a failure.
  bool ok = fd >= 0 && ::ftruncate(fd, size) == 0 &&
            ::pwrite(fd, tail.data(), tail.size(), size - static_cast<off_t>(tail.size())) ==
                static_cast<ssize_t>(tail.size());
  if (fd >= 0) ::close(fd);
  if (at >= 0) ::close(at);
  if (!ok) throw std::runtime_error("cannot make the file below " + std::to_string(folders));
  return rel + "e.com";
}

// clamscan and clamd pass over a file whose path is longer than the host takes, and exit
// clean. Such a file is scanned through a descriptor: over clamd's INSTREAM, or by clamscan
// reading it as its standard input; where neither can be, there is no verdict.
TEST(EngineLimits, FilePastPathMaxIsScannedThroughADescriptor) {
  struct Row {
    const char* name;
    int folders;
    size_t name_size;
    long long size;  // of the file; past 8 MiB it does not go over INSTREAM
    bool virus;
  };
  // Both shapes pass the limit of 4095: 2100 folders of one letter give 2100 * 2 + 5 = 4205
  // characters below work/, and 21 folders of 200 letters give 21 * 201 + 5 = 4226. One is deep
  // with short names, the other shallow with long ones.
  const Row trees[] = {
      {"2100_folders_deep", 2100, 1, 68, true},
      {"21_folders_of_200_byte_names", 21, 200, 68, true},
      {"clean_past_path_max", 2100, 1, 68, false},
      {"past_what_a_stream_holds", 21, 200, 9 * 1024 * 1024, true},
  };
  auto clamscan_for_clamd = [](const Install& in) {
    // A working clamscan is named because the row of 9 MiB is too large for the stream: clamd then
    // needs another engine to read that file.
    return with(over_socket(in), "clamscan=" CLAMSCAN_PATH);
  };
  auto through_clamdscan = [](const Install&) { return clamdscan_settings("clamd"); };
  struct Engine {
    const char* name;
    std::function<std::vector<std::string>(const Install&)> settings;
  };
  const Engine engines[] = {{"clamscan", clamscan},
                            {"clamd_over_the_socket", clamscan_for_clamd},
                            {"clamd_through_clamdscan", through_clamdscan}};
  for (const Engine& engine : engines) {
    for (const Row& row : trees) {
      SCOPED_TRACE(std::string(engine.name) + " " + row.name);
      Install in;
      in.put("readme.txt", "clean\n");
      // The clean text is shorter than the 68 bytes of its row, so zeros fill the beginning. The
      // larger of size and length, taken below, keeps the tail from ever being longer than the
      // file.
      std::string tail = row.virus ? test_virus_text() : std::string("clean\n");
      std::string rel = put_past_path_max(in, row.folders, row.name_size,
                                          std::max<long long>(row.size, tail.size()), tail);
      // Checks the sample itself: a shorter path would be scanned in the usual way, and the test
      // would pass without going through a descriptor.
      ASSERT_GT(std::filesystem::canonical(in.work()).string().size() + 1 + rel.size(), 4095u);
      in.settings(engine.settings(in));
      Result r = in.run(work_call(in.work()));
      EXPECT_EQ(r.exit_code, row.virus ? 3 : 0) << r.err;
      // The line carries the whole relative path, over 4000 characters of it, neither cut nor
      // replaced by a name for the descriptor.
      EXPECT_EQ(r.out, row.virus ? rel + found : "");
      EXPECT_EQ(r.err, "");
    }
  }
  // The engine that is to read the file cannot start: no verdict, never clean.
  const Engine without_clamscan[] = {
      {"clamscan", [](const Install& in) {
         return std::vector<std::string>{"engine=clamscan", "clamscan=" + in.dir().host("none")};
       }},
      {"clamd_for_a_file_past_its_stream",
       [](const Install& in) {
         return with(over_socket(in), "clamscan=" + in.dir().host("none"));
       }},
  };
  for (const Engine& engine : without_clamscan) {
    SCOPED_TRACE(engine.name);
    Install in;
    // 9 MiB are 9437184 bytes, above the 8388608 that may go over INSTREAM. Thus the row with
    // clamd depends on clamscan too, and the missing program must show in both rows.
    put_past_path_max(in, 21, 200, 9 * 1024 * 1024, test_virus_text());
    in.settings(engine.settings(in));
    Result r = in.run(work_call(in.work()));
    EXPECT_EQ(r.exit_code, 5) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("kelpo-clamav: cannot start " + in.dir().host("none")), std::string::npos)
        << r.err;
  }
}

// Stand-in clamd replies: replies name the directory it was asked about.
std::string scanned_dir(std::string_view command) {
  // "CONTSCAN /w" gives "/w". A command without a blank comes back whole: find gives npos, and
  // npos + 1 wraps round to 0.
  return std::string(command.substr(command.find(' ') + 1));
}

// Commands in the "z" form are answered with replies that end in NUL, so a reply without it counts
// as cut short.
std::string nul_ended(const std::string& reply) { return reply + '\0'; }

// The common case stays one request; a folder every 15 levels is asked about again.
TEST(EngineLimits, ClamdIsAskedAboutEachFolderPastItsDepth) {
  Install in;
  // One file, 40 folders down. With clamd's default of 15 levels the folders at depth 15 and 30
  // have to be asked about as well; the next one would be at 45, below the end of the tree.
  in.put(at_depth(40, "x.txt"), "clean");
  FakeClamd fake(in.dir(), [](std::string_view c) {
    return FakeClamd::Reply{std::string(c.substr(c.find(' ') + 1)) + ": OK" + '\0'};
  });
  in.settings({"engine=clamd", "clamdscan=" + in.dir().host("none"),
               "clamd_config=" + fake.config()});
  Result r = in.run(work_call(in.work()));
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  // The requests carry the path with its links resolved, while work() may still hold one, so the
  // expected commands are built from the canonical form.
  std::string real = std::filesystem::canonical(in.work()).string();
  std::string d15 = real + "/" + at_depth(15, "");
  std::string d30 = real + "/" + at_depth(30, "");
  // at_depth with an empty name ends in a slash, which the request does not have.
  d15.pop_back();
  d30.pop_back();
  EXPECT_EQ(fake.commands(), (std::vector<std::string>{"MULTISCAN " + real, "MULTISCAN " + d15,
                                                       "MULTISCAN " + d30}));
}

// clamd scans a tree's files side by side when it has the threads for it.
TEST(ClamdRequest, MultiscanWhenClamdHasThreads) {
  // The choice of command follows from two sources: the number of threads in clamd.conf and the
  // options of kelpo-clamav.ini. The last row sets them against each other, and the option wins.
  struct Row {
    const char* name;
    std::string config;   // more lines of clamd.conf
    std::string options;  // of kelpo-clamav.ini
    std::string command;
  };
  const Row rows[] = {
      {"default_threads", "", "", "MULTISCAN"},
      {"two_threads", "MaxThreads 2\n", "", "MULTISCAN"},
      {"one_thread", "MaxThreads 1\n", "", "CONTSCAN"},
      {"one_thread_but_asked_for", "MaxThreads 1\n", "options=-m", "MULTISCAN"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Install in;
    in.put("a.txt", "clean");
    FakeClamd fake(in.dir(), [](std::string_view c) {
      return FakeClamd::Reply{scanned_dir(c) + "/a.txt: OK" + '\0'};
    }, row.config);
    std::vector<std::string> settings{"engine=clamd", "clamdscan=" + in.dir().host("none"),
                                      "clamd_config=" + fake.config()};
    // Added only when the row has one, so the other rows run with no options line at all.
    if (!row.options.empty()) settings.push_back(row.options);
    in.settings(settings);
    Result r = in.run(work_call(in.work()));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string real = std::filesystem::canonical(in.work()).string();
    // The whole list is compared: one request for the tree, and no PING or second question beside
    // it.
    EXPECT_EQ(fake.commands(), std::vector<std::string>{row.command + " " + real});
  }
}

// Through clamdscan (it steps in for a clamd that cannot open the files) the same choice.
TEST(ClamdRequest, ClamdscanMultiscansWhenClamdHasThreads) {
  for (auto [threads, multiscan] : {std::pair{"", true}, {"MaxThreads 1\n", false}}) {
    SCOPED_TRACE(threads);
    Install in;
    in.put("a.txt", "clean");
    std::string config = in.dir().host("clamd.conf");
    // Nobody listens at this socket. The configuration is there for its MaxThreads line, and the
    // script below answers in place of clamdscan.
    kelpo::test::write_file(config, "LocalSocket " + in.dir().host("s.sock") + "\n" + threads);
    // The script writes down its arguments and ends with 0 and no output, which is how clamdscan
    // reports a clean tree.
    std::string clamdscan = in.script("clamdscan", "echo \"$@\" > " + in.dir().host("args"));
    in.settings({"engine=clamd", "clamd_transport=clamdscan", "clamdscan=" + clamdscan,
                 "clamd_config=" + config});
    Result r = in.run(work_call(in.work()));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    std::string args = kelpo::test::read_file(in.dir().host("args"));
    // The two options are looked for together, as neighbours in this order; with a single thread
    // that text must not appear.
    EXPECT_EQ(args.find("--fdpass --multiscan ") != std::string::npos, multiscan) << args;
  }
}

// A clamd that alerts on its limits alerts on a file past its size; clamscan scans that
// file whole, and its verdict stands for it. Other signatures of clamd's stay.
TEST(EngineLimits, ClamdSizeAlertGivesWayToClamscansWholeScan) {
  // clamd's answer is fixed by the row, whatever the file holds, while clamscan is the real one.
  // So the result tells whose verdict was taken: a size alert of clamd's on a clean file must
  // vanish, but a signature of clamd's must stay even though clamscan finds nothing.
  struct Row {
    const char* name;
    std::string tail;        // the end of the 110 MB member
    std::string clamd_says;  // of big.bin
    int exit_code;
    std::string out;
  };
  const Row rows[] = {
      {"clean_member", "clean", "Heuristics.Limits.Exceeded.MaxFileSize", 0, ""},
      {"scan_size_alert", "clean", "Heuristics.Limits.Exceeded.MaxScanSize", 0, ""},
      {"infected_member", test_virus_text(), "Heuristics.Limits.Exceeded.MaxFileSize", 3,
       "big.bin" + found},
      {"other_signature_of_clamd", "clean", "Fake.Sig", 3, "big.bin: Fake.Sig FOUND\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Install in;
    in.put_sparse("big.bin", big_member, row.tail);
    // The row is captured by reference. It lives in the array outside the loop and so outlives the
    // fake, whose thread is joined at the end of each pass.
    FakeClamd fake(in.dir(), [&row](std::string_view c) {
      return FakeClamd::Reply{nul_ended(scanned_dir(c) + "/big.bin: " + row.clamd_says + " FOUND")};
    }, "AlertExceedsMax yes\n");
    in.settings({"engine=clamd", "clamdscan=" + in.dir().host("none"), "clamscan=" CLAMSCAN_PATH,
                 "database=" KELPO_CLAMAV_DB_DIR, "clamd_config=" + fake.config()});
    Result r = in.run(work_call(in.work()));
    EXPECT_EQ(r.exit_code, row.exit_code) << r.out << r.err;
    EXPECT_EQ(r.out, row.out);
  }
}

// A clamd that alerts on its limits gets a small tree as one stream; only its clean answer
// is taken, anything else has the tree scanned file by file.
TEST(ClamdStream, OneStreamWhereClamdAlertsOnItsLimits) {
  using Reply = FakeClamd::Reply;
  const std::string alerts = "AlertExceedsMax yes\n";
  // Builds a clamd that gives the stream the row's reply and finds a file when asked about the
  // directory. An exit code of 3 with sub/x.com in the output therefore shows that the tree was
  // scanned file by file, and a 0 that the stream's answer was taken.
  auto answer = [](std::string stream_reply, bool hold = false) {
    return [stream_reply, hold](std::string_view c) {
      if (c == "INSTREAM") return Reply{nul_ended(stream_reply), hold};
      return Reply{nul_ended(scanned_dir(c) + "/sub/x.com: Fake.Sig FOUND")};
    };
  };
  struct Row {
    const char* name;
    std::string config;  // more lines of clamd.conf
    std::function<FakeClamd::Reply(std::string_view)> answer;
    bool link_in_tree;
    int exit_code;
    std::string out;
    // The commands clamd must have seen: the stream, the request for the tree, both in that order,
    // or the stream alone.
    bool streamed, then_multiscan;
  };
  const std::string named = "sub/x.com: Fake.Sig FOUND\n";
  // The first group of rows varies the answer to the stream. The rows with no stream vary one
  // condition each: clamd does not alert on its limits, does not unpack archives, the tree holds a
  // link, or the stream would be too long. For the last, three files in a tar need a header and a
  // data block each, 3 * 1024 bytes, against a StreamMaxLength of 1K.
  const Row rows[] = {
      {"clean_stream", alerts, answer("stream: OK"), false, 0, "", true, false},
      {"found_in_the_stream_is_named_file_by_file", alerts, answer("stream: Fake.Sig FOUND"),
       false, 3, named, true, true},
      {"limit_alert_in_the_stream", alerts,
       answer("stream: Heuristics.Limits.Exceeded.MaxScanSize FOUND"), false, 3, named, true,
       true},
      {"error_for_the_stream", alerts, answer("INSTREAM size limit exceeded. ERROR"), false, 3,
       named, true, true},
      {"answer_of_another_kind", alerts, answer("stream: OK, twice"), false, 3, named, true,
       true},
      {"hung_clamd_is_not_asked_again", alerts, answer("", true), false, 5, "", true, false},
      {"no_alerts_no_stream", "", answer("stream: OK"), false, 3, named, false, true},
      {"archives_not_unpacked_no_stream", alerts + "ScanArchive no\n", answer("stream: OK"),
       false, 3, named, false, true},
      {"tree_with_a_link_no_stream", alerts, answer("stream: OK"), true, 3, named, false, true},
      {"stream_past_clamds_limit_no_stream", alerts + "StreamMaxLength 1K\n",
       answer("stream: OK"), false, 3, named, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Install in;
    nested_tree(in);
    // The link points at a clean file in the same folder. It is its mere presence that counts:
    // survey_work_tree then no longer says that the tree has only files and folders.
    if (row.link_in_tree) std::filesystem::create_symlink("readme.txt", in.work() + "/link");
    FakeClamd fake(in.dir(), row.answer, row.config);
    in.settings({"engine=clamd", "timeout=1", "clamdscan=" + in.dir().host("none"),
                 "clamd_config=" + fake.config()});
    Result r = in.run(work_call(in.work()));
    EXPECT_EQ(r.exit_code, row.exit_code) << r.out << r.err;
    EXPECT_EQ(r.out, row.out);
    // Put together in the order of asking, so a tree request sent before the stream would fail as
    // well.
    std::vector<std::string> expected;
    if (row.streamed) expected.push_back("INSTREAM");
    if (row.then_multiscan)
      expected.push_back("MULTISCAN " + std::filesystem::canonical(in.work()).string());
    EXPECT_EQ(fake.commands(), expected);
  }
}

// A real clamd unpacks the stream and scans every member: the verdicts are those of the
// scan file by file. (kelpo-clamav reads a configuration that says AlertExceedsMax for the
// test clamd.)
TEST(ClamdStream, RealClamdScansEveryMember) {
  // The configuration is a second one that leads to the socket of the shared clamd.
  auto streaming = [](const Install& in) {
    std::string config = in.dir().host("alerting-clamd.conf");
    kelpo::test::write_file(config,
                            "LocalSocket " + shared_clamd().socket + "\nAlertExceedsMax yes\n");
    return std::vector<std::string>{"engine=clamd", "clamdscan=" + in.dir().host("none"),
                                    "clamd_config=" + config};
  };
  const ScanCase cases[] = {
      {"clean_tree", [](const Install& in) { in.put("a.txt", "hello\n"); in.put("d/b", "x"); },
       streaming, plain_target, 0, "", ""},
      {"infected_nested", nested_tree, streaming, plain_target, 3,
       "sub/deeper/eicar.com" + found, ""},
      {"infected_at_depth_40",
       [](const Install& in) { in.put(at_depth(40, "eicar.com"), test_virus_text()); },
       streaming, plain_target, 3, at_depth(40, "eicar.com") + found, ""},
  };
  for (const ScanCase& c : cases) check(c);
  // The stream itself carries the test file to clamd.
  Install in;
  nested_tree(in);
  std::string real = std::filesystem::canonical(in.work()).string();
  // The cases above cannot tell whether the stream found anything, since an alert is followed by
  // the scan file by file with the same output. So the steps are taken here one at a time: survey
  // the tree, build the stream, send it and look at the bare answer.
  WorkTree tree = survey_work_tree(real, 15, clamav_largest_file);
  std::optional<std::string> chunks = tree_stream(real, tree);
  ASSERT_TRUE(chunks);
  ClamdScan scan = clamd_scan_stream(shared_clamd().socket, *chunks, 60);
  EXPECT_EQ(scan.result, ClamdScan::Result::virus) << scan.failure;
  in.put("sub/deeper/eicar.com", "clean now\n");
  // The tree has to be surveyed again after the change: the file has another length now, and the
  // old survey still holds the old total.
  tree = survey_work_tree(real, 15, clamav_largest_file);
  chunks = tree_stream(real, tree);
  ASSERT_TRUE(chunks);
  EXPECT_EQ(clamd_scan_stream(shared_clamd().socket, *chunks, 60).result,
            ClamdScan::Result::clean);
}

// INSTREAM's chunks put back together.
std::string unchunk(std::string_view chunks) {
  std::string data;
  while (chunks.size() >= 4) {
    // The detour through unsigned char keeps bytes of 0x80 and above positive; as a plain signed
    // char they would turn into huge lengths.
    auto byte = [&](size_t i) { return static_cast<size_t>(static_cast<unsigned char>(chunks[i])); };
    // Four bytes, the highest first: 00 00 02 00 is a chunk of 512 bytes.
    size_t n = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
    // A length of 0 marks the end of the stream. A chunk that promises more than is left ends the
    // loop too, before anything is read past the view.
    if (n == 0 || chunks.size() < 4 + n) break;
    data.append(chunks.substr(4, n));
    chunks.remove_prefix(4 + n);
  }
  return data;
}

// The stream is a tar that a standard tar reads back into the tree's files, one member
// per file, in the order of the listing.
TEST(ClamdStream, StreamIsATarOfTheFiles) {
  Install in;
  nested_tree(in);
  // Three sizes at the edges of tar's blocks of 512 bytes: an empty file has a header and no data,
  // 512 bytes fill one block without padding, and 70001 bytes take 136 full blocks and 369 bytes
  // more, which need 143 bytes of padding.
  in.put("empty", "");
  in.put("sub/block", std::string(512, 'b'));
  in.put("sub/odd", std::string(70001, 'o'));
  std::string real = std::filesystem::canonical(in.work()).string();
  WorkTree tree = survey_work_tree(real, 15, clamav_largest_file);
  std::optional<std::string> chunks = tree_stream(real, tree);
  ASSERT_TRUE(chunks);
  // Four zero bytes are a chunk of length 0, with which a client tells clamd that the stream is
  // over.
  EXPECT_TRUE(chunks->ends_with(std::string(4, '\0')));
  std::string tar_path = in.dir().host("stream.tar"), out = in.dir().host("unpacked");
  kelpo::test::write_file(tar_path, unchunk(*chunks));
  kelpo::test::make_dirs(out);
  std::vector<std::string> args = {TAR_PATH, "-xf", tar_path, "-C", out};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, TAR_PATH, nullptr, nullptr, argv.data(), environ), 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // The three files of nested_tree and the three added here. Asserted before the loop, which would
  // otherwise compare fewer files without complaint.
  ASSERT_EQ(tree.files.size(), 6u);
  for (size_t i = 0; i < tree.files.size(); ++i) {
    SCOPED_TRACE(tree.files[i]);
    // The members carry numbers for names, counted from 1 in the order of tree.files: files[0] is
    // unpacked as "1". Equal contents thus prove the order as well as the data.
    EXPECT_EQ(kelpo::test::read_file(out + "/" + std::to_string(i + 1)),
              kelpo::test::read_file(real + "/" + tree.files[i]));
  }
}

// Every call without a verdict ends with one line of kelpo-clamav that names the cause.
struct ReasonCase {
  const char* name;
  std::function<std::vector<std::string>(const Install&)> settings;
  std::function<std::string(const Install&)> reason;  // a part of kelpo-clamav's line
};

void expect_one_reason(const Result& r, const std::string& reason) {
  // Starts the search before the closing line end: in "a\nb\n", of size 4, rfind from position 2
  // finds the break at 1, and the last line begins at 2. With a single line rfind gives npos, and
  // npos + 1 is 0, the beginning.
  std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
  EXPECT_TRUE(last.starts_with("kelpo-clamav: ")) << r.err;
  EXPECT_NE(last.find(reason), std::string::npos) << r.err;
  // The first and the last place of the prefix are the same, so it appears once. Lines from the
  // engine may stand before it, but not a second one of the program.
  EXPECT_EQ(r.err.find("kelpo-clamav: "), r.err.rfind("kelpo-clamav: ")) << r.err;
}

void check_reason(const ReasonCase& c, bool memory_call_too) {
  SCOPED_TRACE(c.name);
  Install in;
  nested_tree(in);
  in.settings(c.settings(in));
  Result r = in.run(work_call(in.work()));
  EXPECT_EQ(r.exit_code, 5) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  expect_one_reason(r, c.reason(in));
  // The same settings are tried with the memory call when asked for: the code changes from 5 to 2,
  // the reason must not change.
  if (!memory_call_too) return;
  r = in.run(memory_call);
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  expect_one_reason(r, c.reason(in));
}

std::vector<std::string> database_at(const std::string& database) {
  return {"engine=clamscan", "clamscan=" CLAMSCAN_PATH, "database=" + database};
}

std::string empty_db(const Install& in) {
  // The folder exists but holds no database, unlike the case whose folder is missing; the reason
  // is the same for both.
  kelpo::test::make_dirs(in.dir().host("empty-db"));
  return in.dir().host("empty-db");
}

std::string not_a_socket(const Install& in) {
  // An ordinary file at the socket's path. It exists, so the check for a missing socket does not
  // catch it.
  kelpo::test::write_file(in.dir().host("plain.sock"), "");
  return in.dir().host("plain.sock");
}

TEST(NoVerdict, SaysWhyInOneLine) {
  // Takes the function that prepares the socket path and gives a settings function. The path is
  // prepared when the settings are written, after the folder has been made, and clamdscan is
  // missing so that it cannot help out.
  auto clamd_at = [](std::function<std::string(const Install&)> socket) {
    return [socket](const Install& in) {
      return std::vector<std::string>{"engine=clamd", "clamdscan=" + in.dir().host("none"),
                                      "clamd_config=" + write_clamd_config(in, socket(in))};
    };
  };
  // Gives the path without creating anything there. make_stale_socket uses the same name but
  // leaves a socket file behind, and the two reasons have to tell these states apart.
  auto no_file = [](const Install& in) { return in.dir().host("stale.sock"); };
  const ReasonCase cases[] = {
      {"clamd_not_running", clamd_at(no_file),
       [](const Install& in) { return "clamd is not running: there is no socket " +
                                      in.dir().host("stale.sock"); }},
      {"clamd_not_answering_at_its_socket",
       clamd_at([](const Install& in) { return make_stale_socket(in); }),
       [](const Install& in) {
         return "clamd does not answer at its socket " + in.dir().host("stale.sock") +
                ": Connection refused";
       }},
      {"clamd_socket_is_no_socket", clamd_at(not_a_socket),
       [](const Install& in) {
         return "clamd's socket " + in.dir().host("plain.sock") + " is no socket";
       }},
      {"clamdscan_finds_no_clamd",
       [](const Install& in) {
         return clamdscan_settings("clamd", write_clamd_config(in, make_stale_socket(in)));
       },
       [](const Install& in) {
         return "clamd does not answer at its socket " + in.dir().host("stale.sock");
       }},
      {"database_folder_empty", [](const Install& in) { return database_at(empty_db(in)); },
       [](const Install& in) {
         return "no virus database in " + in.dir().host("empty-db") + ": run freshclam";
       }},
      {"database_missing",
       [](const Install& in) { return database_at(in.dir().host("no-db")); },
       [](const Install& in) {
         return "no virus database in " + in.dir().host("no-db") + ": run freshclam";
       }},
      {"clamscan_missing",
       [](const Install& in) {
         return std::vector<std::string>{"engine=clamscan", "clamscan=" + in.dir().host("none")};
       },
       [](const Install& in) {
         return "cannot start " + in.dir().host("none") + ": No such file or directory";
       }},
      {"auto_without_clamd_or_database",
       [](const Install& in) {
         return std::vector<std::string>{"engine=auto", "clamscan=" CLAMSCAN_PATH,
                                         "database=" + empty_db(in),
                                         "clamd_config=" + write_dead_clamd_config(in)};
       },
       [](const Install& in) {
         // auto tried two engines, so the one line must hold both causes, clamd's first and
         // clamscan's after a semicolon.
         return "clamd is not running: there is no socket " + in.dir().host("nobody.sock") +
                "; no virus database in " + in.dir().host("empty-db") + ": run freshclam";
       }},
  };
  for (const ReasonCase& c : cases) check_reason(c, true);
}

// The user who runs the scanner cannot read the work directory (root reads every folder,
// so as root the call is made as the user nobody).
TEST(NoVerdict, UnreadableWorkDirectorySaysSo) {
  // The answer must not depend on the engine, so the same directory is tried with clamscan and
  // with clamd. For clamd the helper program is missing, yet the reason must speak of the
  // directory.
  for (const auto& settings : {clamscan_settings(), std::vector<std::string>{
                                   "engine=clamd", "clamdscan=/nonexistent",
                                   "clamd_config=" + shared_clamd().config}}) {
    Install in;
    nested_tree(in);
    in.settings(settings);
    Result r;
    if (::geteuid() == 0) {
      // Mode 0 would not stop root, so the call is made as another user; anyone else can shut the
      // directory against themselves for the length of the run.
      r = in.run_as_nobody(work_call(in.work()));
    } else {
      ::chmod(in.work().c_str(), 0);
      r = in.run(work_call(in.work()));
      ::chmod(in.work().c_str(), 0700);
    }
    EXPECT_EQ(r.exit_code, 5) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    expect_one_reason(r, "cannot read the work directory " +
                             std::filesystem::canonical(in.work()).string() +
                             ": Permission denied");
  }
}


// A reply of a pretended clamd and what the program must make of it. The reply is a function of
// the command because real replies begin with the directory asked about. Used for both work
// directory and memory scans.
struct FakeCase {
  const char* name;
  std::function<FakeClamd::Reply(std::string_view command)> answer;
  int exit_code;
  std::string out;  // standard output exactly
  std::string err;  // a part of standard error
};

TEST(ClamdWorkDir, AMisbehavingClamdGivesNoCleanVerdict) {
  using Reply = FakeClamd::Reply;
  const FakeCase cases[] = {
      {"found", [](std::string_view c) {
         return Reply{nul_ended(scanned_dir(c) + "/sub/x.com: Fake.Sig FOUND")};
       }, 3, "sub/x.com: Fake.Sig FOUND\n", ""},
      {"error_reply", [](std::string_view c) {
         return Reply{nul_ended(scanned_dir(c) + ": Can't allocate memory ERROR")};
       }, 5, "", "Can't allocate memory ERROR\nkelpo-clamav: clamd at "},
      // As clamd answers a tree with an unreadable subfolder: its error, then OK for the top.
      {"error_then_ok", [](std::string_view c) {
         // Two replies in one connection. The later OK speaks for the directory as a whole, but
         // the error before it means that something was not read, so it must not be wiped out.
         return Reply{nul_ended(scanned_dir(c) + "/sub: lstat() failed: No such file. ERROR") +
                      nul_ended(scanned_dir(c) + ": OK")};
       }, 5, "", "reported an error"},
      {"closes_without_an_answer", [](std::string_view) { return Reply{""}; }, 5, "",
       "without an answer"},
      {"closes_in_the_middle_of_a_reply",
       [](std::string_view c) { return Reply{scanned_dir(c) + ": O"}; }, 5, "",
       "in the middle of a reply"},
      {"garbage_reply", [](std::string_view) { return Reply{nul_ended("hello there")}; }, 5, "",
       "none of clamd's"},
      {"endless_reply", [](std::string_view) { return Reply{std::string(100000, 'x')}; }, 5, "",
       "none of clamd's"},
      {"unknown_command", [](std::string_view) { return Reply{nul_ended("UNKNOWN COMMAND")}; },
       5, "", "none of clamd's"},
      {"never_answers", [](std::string_view) { return Reply{"", true}; }, 5, "",
       "did not finish within 1 seconds"},
      {"interrupted", [](std::string_view) { return Reply{"", true, true}; }, 5, "",
       "interrupted (signal 2)"},
      // A found line before the hang is shown, but an unfinished scan is no verdict.
      {"found_then_hangs", [](std::string_view c) {
         // The reply is complete but the connection stays open, so the program cannot know that
         // the list of findings is complete. The line is shown, the code is 5 and not 3.
         return Reply{nul_ended(scanned_dir(c) + "/a.com: Fake.Sig FOUND"), true};
       }, 5, "a.com: Fake.Sig FOUND\n", "did not finish within 1 seconds"},
  };
  for (const FakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    Install in;
    nested_tree(in);
    // One thread: the request is CONTSCAN, which answers every tree.
    FakeClamd fake(in.dir(), c.answer, "MaxThreads 1\n");
    in.settings({"engine=clamd", "timeout=1", "clamdscan=" + in.dir().host("none"),
                 "clamd_config=" + fake.config()});
    Result r = in.run(work_call(in.work()));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    std::string real = std::filesystem::canonical(in.work()).string();
    // A single request in every case: neither an error nor a reply it cannot understand makes the
    // program ask again.
    EXPECT_EQ(fake.commands(), std::vector<std::string>{"CONTSCAN " + real});
  }
}

// A busy clamd is asked again until it takes the scan: MULTISCAN refused for want of
// threads becomes CONTSCAN, a full queue is asked again after a pause, and only a clamd that
// takes nothing within the timeout gives no verdict.
struct BusyCase {
  // Describes a clamd that refuses at first. `commands` lists the beginning of what it must be
  // asked; where the call ends without a verdict, more may follow.
  const char* name;
  // The reply to the n-th command (0, 1, ...): `busy` until `busy_answers`, then `answer`.
  const char* busy;
  int busy_answers;
  const char* answer;  // after the directory and a colon; empty: answers busy for ever
  int exit_code;
  std::string out;
  std::string err;  // a part of standard error
  std::vector<std::string> commands;  // the first commands, without their directory
};

TEST(ClamdWorkDir, ABusyClamdIsAskedUntilItTakesTheScan) {
  const std::string threads = "Not enough threads for multiscan. Increase MaxThreads. ERROR";
  const BusyCase cases[] = {
      {"threads_then_contscan_clean", threads.c_str(), 1, ": OK", 0, "", "",
       {"MULTISCAN", "CONTSCAN"}},
      {"threads_then_contscan_found", threads.c_str(), 1, "/sub/x.com: Fake.Sig FOUND", 3,
       "sub/x.com: Fake.Sig FOUND\n", "", {"MULTISCAN", "CONTSCAN"}},
      {"queue_full_then_taken", "Queue full ERROR", 3, ": OK", 0, "", "",
       {"MULTISCAN", "MULTISCAN", "MULTISCAN", "MULTISCAN"}},
      {"dispatch_failed_then_taken", "Command dispatch failed. ERROR", 1,
       "/sub/x.com: Fake.Sig FOUND", 3, "sub/x.com: Fake.Sig FOUND\n", "",
       {"MULTISCAN", "MULTISCAN"}},
      // Both in turn: CONTSCAN meets the full queue and is asked again as it is.
      {"threads_then_queue_full", threads.c_str(), 1, "", 5, "",
       "too busy to take the scan within 1 seconds", {"MULTISCAN", "CONTSCAN", "CONTSCAN"}},
      {"queue_full_for_ever", "MAX queue full ERROR", 1000, "", 5, "",
       "too busy to take the scan within 1 seconds", {"MULTISCAN", "MULTISCAN", "MULTISCAN"}},
  };
  for (const BusyCase& c : cases) {
    SCOPED_TRACE(c.name);
    Install in;
    nested_tree(in);
    // Shared because the function is copied into the fake: the count lives outside the copies. The
    // other values are copied as well, as the function runs in the server's thread.
    auto asked = std::make_shared<int>(0);
    std::string busy = c.busy;
    std::string answer = c.answer;
    int busy_answers = c.busy_answers;
    FakeClamd fake(in.dir(), [=](std::string_view command) {
      // The number of the command, from 0. With threads and busy_answers 1, command 0 is refused
      // and command 1 gets the answer. With the queue full and 3, commands 0 to 2 are refused and
      // the fourth is taken, hence four requests. An empty answer keeps refusing until the
      // timeout.
      const int n = (*asked)++;
      const std::string dir = scanned_dir(command);
      // After the refused MULTISCAN in the threads rows, the queue is what is full.
      if (n < busy_answers || answer.empty())
        return FakeClamd::Reply{
            nul_ended(dir + ": " + (n == 0 ? busy : std::string("Queue full ERROR")))};
      // No colon is added, as the answer brings its own: "/w" and ": OK" give "/w: OK", and with
      // "/sub/x.com: Fake.Sig FOUND" the file's path continues the directory.
      return FakeClamd::Reply{nul_ended(dir + answer)};
    });
    in.settings({"engine=clamd", "timeout=1", "clamdscan=" + in.dir().host("none"),
                 "clamd_config=" + fake.config()});
    Result r = in.run(work_call(in.work()));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_EQ(r.out, c.out);
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    }
    const std::string real = std::filesystem::canonical(in.work()).string();
    const std::vector<std::string> got = fake.commands();
    // Asserted, as the loop below reads that many entries.
    ASSERT_GE(got.size(), c.commands.size());
    for (std::size_t i = 0; i < c.commands.size(); ++i)
      EXPECT_EQ(got[i], c.commands[i] + " " + real);
    // The number of requests is known when the scan was taken. A call that ran into its timeout
    // has asked as often as its pauses allowed, so just the beginning is compared there.
    if (c.exit_code != 5) {
      EXPECT_EQ(got.size(), c.commands.size());
    }
    // A few pauses, not a loop that hammers clamd until the timeout.
    EXPECT_LT(got.size(), 20u);
  }
}

// A clamd that accepts no connection at all: its socket's queue of connections fills, and
// the scan is given up when the timeout passes, never taken as clean.
TEST(ClamdWorkDir, AClamdThatTakesNoConnectionGivesNoVerdict) {
  Install in;
  nested_tree(in);
  const std::string socket = in.dir().host("full.sock");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket.c_str(), socket.size() + 1);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  // The smallest queue, and nobody ever accepts from it, so a few connections fill it for good.
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> waiting;
  while (true) {
    // Must not block: with a full queue connect would otherwise wait here without end. This way it
    // fails with EAGAIN, the sign that the next client will find no place.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
      ASSERT_EQ(errno, EAGAIN);
      ::close(fd);
      break;
    }
    // Kept open until the run is over, so that their places in the queue stay taken. The bound on
    // their number ends the test if the queue does not fill.
    waiting.push_back(fd);
    ASSERT_LT(waiting.size(), 100u);
  }
  in.settings({"engine=clamd", "timeout=1", "clamdscan=" + in.dir().host("none"),
               "clamd_config=" + write_clamd_config(in, socket)});
  Result r = in.run(work_call(in.work()));
  EXPECT_EQ(r.exit_code, 5) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("too busy to take the scan within 1 seconds"), std::string::npos) << r.err;
  for (int fd : waiting) ::close(fd);
  ::close(listener);
}

TEST(ClamdMemoryScan, ChecksThatTheDaemonAnswers) {
  const MemoryCase cases[] = {
      {"clamd_sound_over_the_socket", over_socket, 0},
      {"clamd_sound_through_clamdscan", [](const Install&) { return clamdscan_settings("clamd"); },
       0},
      {"clamd_not_answering",
       [](const Install& in) {
         // clamdscan is there and would do, but engine=clamd speaks over the socket first, and a
         // socket that does not exist means that the engine does not work.
         return std::vector<std::string>{"engine=clamd", "clamdscan=" CLAMDSCAN_PATH,
                                         "clamd_config=" + write_dead_clamd_config(in)};
       },
       2},
      {"clamd_not_answering_through_clamdscan",
       [](const Install& in) {
         return clamdscan_settings("clamd", write_dead_clamd_config(in));
       },
       2},
      {"unknown_transport",
       [](const Install& in) { return with(socket_settings(in, "clamd"), "clamd_transport=x"); },
       2},
  };
  for (const MemoryCase& c : cases) check(c);
}

// A full queue delays the memory scan's check too, but does not fail it.
TEST(ClamdMemoryScan, AFullQueueIsAskedAgain) {
  Install in;
  auto asked = std::make_shared<int>(0);
  FakeClamd fake(in.dir(), [asked](std::string_view) {
    // Commands 0 and 1 are refused and command 2 is answered, which makes the three requests
    // expected below. The timeout of 5 leaves time for the pauses between them.
    return FakeClamd::Reply{nul_ended((*asked)++ < 2 ? "Queue full ERROR" : "stream: OK")};
  });
  in.settings({"engine=clamd", "timeout=5", "clamdscan=" + in.dir().host("none"),
               "clamd_config=" + fake.config()});
  Result r = in.run(memory_call);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(fake.commands(), (std::vector<std::string>(3, "INSTREAM")));
}

TEST(ClamdMemoryScan, OverTheSocketNeedsNoFileClamdCanOpen) {
  const Clamd* other = other_user_clamd();
  // Without root there is no such clamd, and the test is skipped instead of passing unproved.
  if (!other) GTEST_SKIP() << "only root can start clamd as another user";
  check(MemoryCase{"clamd_of_another_user",
                   [other](const Install& in) {
                     // This clamd can open neither the work directory nor anything passed by path
                     // from it. Since clamdscan is missing as well, a 0 shows that the check sends
                     // its data over the connection and depends on no file.
                     return std::vector<std::string>{"engine=clamd",
                                                     "clamdscan=" + in.dir().host("none"),
                                                     "clamd_config=" + other->config};
                   },
                   0});
}

TEST(ClamdMemoryScan, AMisbehavingClamdIsNoWorkingEngine) {
  using Reply = FakeClamd::Reply;
  const FakeCase cases[] = {
      {"stream_clean", [](std::string_view) { return Reply{nul_ended("stream: OK")}; }, 0, "", ""},
      {"stream_found", [](std::string_view) { return Reply{nul_ended("stream: Fake.Sig FOUND")}; },
       2, "", "did not find an empty stream clean"},
      {"error_reply",
       [](std::string_view) { return Reply{nul_ended("INSTREAM size limit exceeded. ERROR")}; }, 2,
       "", "size limit exceeded"},
      {"garbage_reply", [](std::string_view) { return Reply{nul_ended("PONG")}; }, 2, "",
       "none of clamd's"},
      {"never_answers", [](std::string_view) { return Reply{"", true}; }, 2, "",
       "did not finish within 1 seconds"},
      {"interrupted", [](std::string_view) { return Reply{"", true, true}; }, 2, "",
       "interrupted (signal 2)"},
  };
  for (const FakeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // No tree is made: the memory scan must get along with an empty work directory.
    Install in;
    FakeClamd fake(in.dir(), c.answer);
    in.settings({"engine=clamd", "timeout=1", "clamdscan=" + in.dir().host("none"),
                 "clamd_config=" + fake.config()});
    Result r = in.run(memory_call);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    if (c.err.empty())
      EXPECT_EQ(r.err, "");
    else
      EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    // Asked once and with INSTREAM, in the failing cases too. Where clamd stays silent, the limit
    // of one second ends the wait.
    EXPECT_EQ(fake.commands(), std::vector<std::string>{"INSTREAM"});
  }
}

// A socket at clamd's path that another user made (in a sticky directory anyone may write
// to) and that answers OK to everything: trusted only when it is owned by root, by the user
// running kelpo-clamav or by clamd.conf's User. Otherwise it is never spoken to, the reason
// goes to standard error, and auto goes on with clamscan.
TEST(ClamdSocket, TrustedOnlyWhenItBelongsToClamd) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a socket to another user";
  // Written as a number because the expected message quotes it. The row with "User nobody" needs
  // that account to have this very uid, or the owner would not match.
  constexpr uid_t nobody = 65534;
  // Who owns the socket is the same in every row; what changes is the user named in clamd.conf,
  // the engine asked for and the kind of call.
  struct Row {
    const char* name;
    std::string engine;
    std::string clamd_user;  // the User line of clamd.conf; empty: none
    bool memory;             // the memory-scan call
    int exit_code;
    std::string out;
    bool spoken_to;          // the socket got a command
  };
  const std::string virus = "sub/deeper/eicar.com" + found;
  const Row rows[] = {
      {"auto_goes_on_with_clamscan", "auto", "", false, 3, virus, false},
      {"auto_clamds_user_is_another", "auto", "clamav", false, 3, virus, false},
      {"clamd_gives_no_verdict", "clamd", "", false, 5, "", false},
      {"memory_auto_checks_clamscan", "auto", "", true, 0, "", false},
      {"memory_clamd_is_no_engine", "clamd", "", true, 2, "", false},
      // Owned by clamd's User: clamd's own, whatever it answers.
      {"owned_by_clamds_user", "auto", "nobody", false, 0, "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Install in;
    nested_tree(in);
    std::string config = row.clamd_user.empty() ? "" : "User " + row.clamd_user + "\n";
    // Answers OK to everything, although the tree is infected. An exit code of 3 can therefore
    // come from clamscan alone, and a 0 for the work directory from this clamd alone. INSTREAM has
    // no directory, so it gets "stream" in its place.
    FakeClamd fake(in.dir(), [](std::string_view c) {
      std::string_view what = c.starts_with("INSTREAM") ? "stream" : c.substr(c.find(' ') + 1);
      return FakeClamd::Reply{nul_ended(std::string(what) + ": OK")};
    }, config + "MaxThreads 1\n");
    // The path that the constructor of FakeClamd makes in this folder; the two have to stay the
    // same.
    std::string socket = in.dir().host("fake-clamd.sock");
    // Done after the fake has bound its socket, since the file must exist, and before the run,
    // which looks at the owner. The listening thread is not affected.
    ASSERT_EQ(::chown(socket.c_str(), nobody, nobody), 0);
    in.settings({"engine=" + row.engine, "clamscan=" CLAMSCAN_PATH,
                 "database=" KELPO_CLAMAV_DB_DIR, "clamdscan=" + in.dir().host("none"),
                 "clamd_config=" + fake.config()});
    Result r = in.run(row.memory ? memory_call : work_call(in.work()));
    EXPECT_EQ(r.exit_code, row.exit_code) << r.out << r.err;
    EXPECT_EQ(r.out, row.out);
    // Looks at the other end of the connection: in the refused rows not even a PING may have
    // arrived.
    EXPECT_EQ(fake.commands().empty(), !row.spoken_to);
    // The reason has to open standard error, at position 0. Further lines may follow, as when
    // engine=clamd then ends without a verdict.
    std::string reason =
        "kelpo-clamav: clamd's socket " + socket + " is owned by uid 65534, not by root";
    if (row.spoken_to)
      EXPECT_EQ(r.err, "");
    else
      EXPECT_EQ(r.err.find(reason), 0u) << r.err;
  }
}

}  // namespace
}  // namespace kelpo::clamav::test
