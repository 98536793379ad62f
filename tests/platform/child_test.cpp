/*
 * Starts real shell scripts as children through run_child and checks the int that comes back: an
 * exit status of 0 to 255 as it is, 0x100 after SIGINT, 0x200 after the other fatal signals tried,
 * -1 when nothing was started. The scripts lie in a temporary directory and are named to run_child
 * in DOS form, so the program lookup is exercised along with the start. Signal dispositions,
 * environment, current directory and standard output belong to the whole test process, so the
 * tests that change one put it back for the next.
 */
#include "platform/child.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console.h"
#include "support/temp_dir.h"

namespace kelpo::platform {
namespace {

using test::TempDir;

// A small program for the child's part: a shell script with its interpreter line.
void write_script(const std::string& path, const std::string& body, mode_t mode = 0755) {
  test::write_file(path, "#!/bin/sh\n" + body);
  // Unlike a creation mode, the mode given to chmod is not narrowed by the umask. A failed ASSERT
  // leaves only this helper: the calling test goes on, marked as failed.
  ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

class ChildRun : public ::testing::Test {
 protected:
  // Only the root is converted; rel is appended as typed, so its letter case, wildcards and
  // missing extension reach the lookup unchanged.
  std::string dos(const std::string& rel) const { return test::dos(dir_.path()) + "\\" + rel; }
  TempDir dir_;
};

struct LevelCase {
  const char* label;
  std::string body;
  int errorlevel;
};

class ChildErrorlevel : public ::testing::TestWithParam<LevelCase> {};

TEST_P(ChildErrorlevel, FromHowTheChildEnded) {
  TempDir dir;
  write_script(dir.host("prog"), GetParam().body);
  EXPECT_EQ(run_child(test::dos(dir.host("prog")), {}), GetParam().errorlevel);
}

// In the signal rows $$ is the script's own process, and the "exit 1" behind the kill is reached
// only if the signal did not end it. A 1 in place of 0x100 or 0x200 therefore means that the
// signal had no effect.
INSTANTIATE_TEST_SUITE_P(
    Platform, ChildErrorlevel,
    ::testing::Values(LevelCase{"exit_0", "exit 0\n", 0},
                      LevelCase{"exit_3", "exit 3\n", 3},
                      LevelCase{"exit_255", "exit 255\n", 255},
                      LevelCase{"sigint", "kill -INT $$\nexit 1\n", 0x100},
                      LevelCase{"sigkill", "kill -KILL $$\nexit 1\n", 0x200},
                      LevelCase{"sigterm", "kill -TERM $$\nexit 1\n", 0x200}),
    [](const auto& info) { return std::string(info.param.label); });

TEST_F(ChildRun, NotStartedGivesMinusOne) {
  test::write_file(dir_.host("noexec"), "#!/bin/sh\nexit 0\n");
  ASSERT_EQ(::chmod(dir_.host("noexec").c_str(), 0644), 0);
  test::write_file(dir_.host("garbage"), std::string("\x01\x02garbage\xFF\n", 11));
  ASSERT_EQ(::chmod(dir_.host("garbage").c_str(), 0755), 0);
  test::make_dirs(dir_.host("adir"));
  // write_script is called for its exec bit; the next write replaces the content. The file is then
  // present and executable, and the start fails only because its interpreter does not exist.
  write_script(dir_.host("badinterp"), "");
  test::write_file(dir_.host("badinterp"), "#!/nonexistent/interpreter\n");

  EXPECT_EQ(run_child(dos("missing"), {}), -1);
  EXPECT_EQ(run_child(dos("noexec"), {}), -1);     // no exec bit, even as root
  EXPECT_EQ(run_child(dos("garbage"), {}), -1);    // no format the host runs
  EXPECT_EQ(run_child(dos("badinterp"), {}), -1);
  EXPECT_EQ(run_child(dos("adir"), {}), -1);
  EXPECT_EQ(run_child(dos("*"), {}), -1);
  EXPECT_EQ(run_child("D:\\prog", {}), -1);
}

TEST_F(ChildRun, ArgumentsRefusedByTheHostGiveMinusOne) {
  write_script(dir_.host("prog"), "exit 0\n");
  // Linux limits a single argument string to 32 pages, 131072 bytes with 4 KiB pages, so exec
  // refuses these 300000 bytes. The program itself is fine: a failure as late as exec must still
  // come back as -1, not as an exit status.
  EXPECT_EQ(run_child(dos("prog"), {{std::string(300000, 'x'), false}}), -1);
}

// Each script exits with a number of its own, so the result tells which file was chosen. The name
// as written comes first ("bare" gives 3, not the 4 of bare.exe), then .com ("BOTH" gives 1), then
// .exe ("only" gives 7).
TEST_F(ChildRun, ResolutionTriesComThenExeWithoutExtension) {
  write_script(dir_.host("only.exe"), "exit 7\n");
  write_script(dir_.host("both.com"), "exit 1\n");
  write_script(dir_.host("both.EXE"), "exit 2\n");
  write_script(dir_.host("bare"), "exit 3\n");
  write_script(dir_.host("bare.exe"), "exit 4\n");
  write_script(dir_.host("v.2.EXE"), "exit 5\n");

  EXPECT_EQ(resolve_program(dos("ONLY")), dir_.host("only.exe"));
  EXPECT_EQ(run_child(dos("only"), {}), 7);
  EXPECT_EQ(run_child(dos("BOTH"), {}), 1);
  EXPECT_EQ(run_child(dos("both.exe"), {}), 2);
  EXPECT_EQ(run_child(dos("bare"), {}), 3);
  EXPECT_EQ(resolve_program(dos("v.2")), "");  // has an extension: nothing added
  EXPECT_EQ(resolve_program(dos("on*")), "");
  EXPECT_EQ(resolve_program(dos("")), "");
}

TEST_F(ChildRun, SymlinkToProgramIsFollowed) {
  write_script(dir_.host("real"), "exit 9\n");
  // The link's target is relative, so it is looked up beside the link, not in the current
  // directory.
  ASSERT_EQ(::symlink("real", dir_.host("alias").c_str()), 0);
  EXPECT_EQ(run_child(dos("ALIAS"), {}), 9);
}

TEST_F(ChildRun, RelativeProgramFromCurrentDirectory) {
  write_script(dir_.host("here.exe"), "exit 6\n");
  char buf[4096];
  std::string old = ::getcwd(buf, sizeof buf) ? buf : "/";
  ASSERT_EQ(::chdir(dir_.path().c_str()), 0);
  int rc = run_child("HERE", {});
  // The old directory is entered again before rc is checked, so a wrong result cannot leave later
  // tests in a directory that is about to go.
  ASSERT_EQ(::chdir(old.c_str()), 0);
  EXPECT_EQ(rc, 6);
}

struct ArgsCase {
  const char* label;
  std::vector<ChildArg> args;  // "@" in a text stands for the fixture root in DOS form
  std::string recorded;        // "@" stands for the fixture root on the host, "#" in DOS form
};

class ChildArgs : public ::testing::TestWithParam<ArgsCase> {};

// Replaces character by character and does not look again at what it inserted, so a root that
// holds "@" or "#" does no harm. With dos_root "C:\t", the text "[#\WORK]" becomes "[C:\t\WORK]".
std::string expand(const std::string& s, const std::string& root, const std::string& dos_root) {
  std::string out;
  for (char c : s) out += (c == '@') ? root : (c == '#') ? dos_root : std::string(1, c);
  return out;
}

TEST_P(ChildArgs, HandedOverAsAVector) {
  TempDir dir;
  test::make_dirs(dir.host("Work/Sub"));
  // Writes its own name and then each argument in brackets, so the boundaries show: "a b" as one
  // argument gives [a b], split it would give [a][b]. The text is passed to printf as data, not as
  // the format, so "%s\*" is recorded literally.
  write_script(dir.host("rec"), "for a in \"$0\" \"$@\"; do printf '[%s]' \"$a\"; done > \"$REC_OUT\"\n");
  std::string out = dir.host("out");
  ::setenv("REC_OUT", out.c_str(), 1);
  std::vector<ChildArg> args = GetParam().args;
  std::string dos_root = test::dos(dir.path());
  // Arguments know only the DOS root, so it is passed for both signs; the host form may appear
  // only in what is recorded, as the result of run_child's conversion.
  for (ChildArg& a : args) a.text = expand(a.text, dos_root, dos_root);
  EXPECT_EQ(run_child(test::dos(dir.host("rec")), args), 0);
  ::unsetenv("REC_OUT");
  EXPECT_EQ(test::read_file(out), "[" + dir.host("rec") + "]" + expand(GetParam().recorded, dir.path(), dos_root));
}

// The bool of an argument marks it as a path to convert. Existing components take their spelling
// on disk and a missing one stays as typed: "@\work\new" becomes "@/Work/new". An empty text ends
// the list, so "a", "", "b" hands over "a" alone.
INSTANTIATE_TEST_SUITE_P(
    Platform, ChildArgs,
    ::testing::Values(
        ArgsCase{"none", {}, ""},
        ArgsCase{"plain_as_they_stand",
                 {{"-x", false}, {"a b", false}, {"%s\\*", false}, {"$HOME;`x`", false}},
                 "[-x][a b][%s\\*][$HOME;`x`]"},
        ArgsCase{"path_in_host_form",
                 {{"e", false}, {"@\\WORK\\SUB", true}, {"@\\work\\new", true}},
                 "[e][@/Work/Sub][@/Work/new]"},
        ArgsCase{"path_with_wildcard", {{"@\\Work\\*.*", true}}, "[@/Work/*.*]"},
        ArgsCase{"other_drive_path_unchanged", {{"D:\\X", true}}, "[D:\\X]"},
        ArgsCase{"non_path_not_converted", {{"@\\WORK", false}}, "[#\\WORK]"},
        ArgsCase{"list_ends_at_empty", {{"a", false}, {"", false}, {"b", false}}, "[a]"},
        ArgsCase{"empty_first_gives_none", {{"", false}, {"b", false}}, ""}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(ChildArgsMany, ThousandsOfArguments) {
  TempDir dir;
  write_script(dir.host("count"), "[ $# -eq 5000 ] && exit 42\nexit 1\n");
  // 5000 arguments of four bytes each, with their terminators, make 20000 bytes, well within what
  // the host accepts. The count is what is tested: a fixed-size or shortened argument vector would
  // make the script exit with 1.
  std::vector<ChildArg> args(5000, ChildArg{"arg", false});
  EXPECT_EQ(run_child(test::dos(dir.host("count")), args), 42);
}

TEST(ChildSignals, IgnoredWhileChildRunsAndRestoredAfter) {
  TempDir dir;
  // The child interrupts its parent: KELPO must not die of it.
  write_script(dir.host("prog"), "kill -INT $PPID\nkill -QUIT $PPID\nexit 4\n");
  struct sigaction before {};
  // A null new action makes sigaction a pure query, so the disposition is read without being
  // changed.
  ASSERT_EQ(sigaction(SIGINT, nullptr, &before), 0);
  EXPECT_EQ(run_child(test::dos(dir.host("prog")), {}), 4);
  struct sigaction after {};
  ASSERT_EQ(sigaction(SIGINT, nullptr, &after), 0);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
}

// The type that the language standards let a signal handler write and the interrupted code read.
volatile sig_atomic_t interrupts_noted = 0;
void note_interrupt(int) { interrupts_noted = interrupts_noted + 1; }

// The run's stop handler stays in place while a child runs: a Control-C of that time is
// noted for the run to act on once the child has ended, not lost.
TEST(ChildSignals, InterruptHeldForTheHandlerGiven) {
  TempDir dir;
  write_script(dir.host("prog"), "kill -INT $PPID\nexit 4\n");
  struct sigaction handler {}, old {};
  handler.sa_handler = note_interrupt;
  sigemptyset(&handler.sa_mask);
  // SA_RESTART lets a restartable wait that the signal interrupts resume, instead of failing with
  // EINTR.
  handler.sa_flags = SA_RESTART;
  ASSERT_EQ(sigaction(SIGINT, &handler, &old), 0);
  interrupts_noted = 0;
  int rc = run_child(test::dos(dir.host("prog")), {});
  struct sigaction now {};
  // One call does two things: it puts the old handler back and reads into now what run_child left
  // in place, which is checked below.
  sigaction(SIGINT, &old, &now);
  EXPECT_EQ(rc, 4);
  EXPECT_EQ(interrupts_noted, 1);
  EXPECT_EQ(now.sa_handler, note_interrupt);
}

// An ignored signal stays ignored across exec, so run_child must reset SIGINT for the child.
// Without that the kill would do nothing and the script would return 1 instead of 0x100.
TEST(ChildSignals, ChildGetsDefaultInterruptEvenWhenParentIgnoresIt) {
  TempDir dir;
  write_script(dir.host("prog"), "kill -INT $$\nexit 1\n");
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGINT, &ignore, &old), 0);
  int rc = run_child(test::dos(dir.host("prog")), {});
  struct sigaction now {};
  sigaction(SIGINT, &old, &now);
  EXPECT_EQ(rc, 0x100);
  EXPECT_EQ(now.sa_handler, SIG_IGN);  // the parent's own choice came back
}

// Does nothing: the tests need a handler that is neither SIG_IGN nor SIG_DFL, since exec puts
// caught signals back to default.
void handle_usr1(int) {}

// A disposition of the parent reaches the child as exec would hand it on: an ignored
// signal stays ignored, a caught one is at its default. Both when the starts ask for the
// dispositions and when the run has noted them once.
TEST(ChildSignals, ChildGetsIgnoredSignalsIgnoredAndCaughtOnesAtDefault) {
  TempDir dir;
  write_script(dir.host("prog"), "kill -USR1 $$\nexit 3\n");
  struct Row {
    const char* label;
    void (*handler)(int);
    bool noted;
    int errorlevel;
  };
  // With SIGUSR1 ignored the script survives its own kill and exits with 3; at the default the
  // signal ends it, which gives 0x200. The noted rows come last because nothing here takes a note
  // back.
  const Row rows[] = {
      {"ignored", SIG_IGN, false, 3},
      {"caught", handle_usr1, false, 0x200},
      {"default", SIG_DFL, false, 0x200},
      {"ignored_noted", SIG_IGN, true, 3},
      {"caught_noted", handle_usr1, true, 0x200},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    struct sigaction action {}, old {};
    action.sa_handler = row.handler;
    sigemptyset(&action.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR1, &action, &old), 0);
    // The note must follow the sigaction above, and be made anew for each such row, because it
    // records the dispositions in force at that moment.
    if (row.noted) note_child_signal_defaults();
    int rc = run_child(test::dos(dir.host("prog")), {});
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(rc, row.errorlevel);
  }
}

// KELPO ignores SIGPIPE for its own screen; a child started with SIGPIPE at its default
// still gets it so, and ends by it on a write to a closed pipe, as without KELPO.
TEST(ChildSignals, ChildGetsBrokenPipeAtDefaultThoughKelpoIgnoresIt) {
  TempDir dir;
  write_script(dir.host("prog"), "kill -PIPE $$\nexit 3\n");
  struct sigaction at_default {
  }, old{};
  at_default.sa_handler = SIG_DFL;
  sigemptyset(&at_default.sa_mask);
  // SIGPIPE is first set to its default, whatever the test process inherited, so that
  // ignore_broken_pipe finds a default to remember.
  ASSERT_EQ(sigaction(SIGPIPE, &at_default, &old), 0);
  ignore_broken_pipe();
  struct sigaction now {};
  ASSERT_EQ(sigaction(SIGPIPE, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  EXPECT_TRUE(broken_pipe_default_at_start());
  EXPECT_EQ(run_child(test::dos(dir.host("prog")), {}), 0x200);
  // The note is made while SIGPIPE is ignored in this process, yet the child must still get the
  // default: the remembered state outweighs the one in force.
  note_child_signal_defaults();
  EXPECT_EQ(run_child(test::dos(dir.host("prog")), {}), 0x200);
  sigaction(SIGPIPE, &old, nullptr);
}

TEST(ChildEnvironment, PassedUnchanged) {
  TempDir dir;
  // The value holds a blank and a second "=", so a copy split at either would not compare equal
  // and the script would exit with 1.
  write_script(dir.host("prog"), "[ \"$KELPO_CHILD_VAR\" = 'a b=c' ] && exit 11\nexit 1\n");
  ::setenv("KELPO_CHILD_VAR", "a b=c", 1);
  EXPECT_EQ(run_child(test::dos(dir.host("prog")), {}), 11);
  ::unsetenv("KELPO_CHILD_VAR");
}

TEST(ChildOutput, StandardOutputFlushedBeforeChildStarts) {
  TempDir dir;
  write_script(dir.host("prog"), "printf B\n");
  // Empties what earlier output left in stdio's buffer, which would otherwise land in the screen
  // file.
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  int fd = ::open(dir.host("screen").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(saved, 0);
  ASSERT_GE(fd, 0);
  ::dup2(fd, STDOUT_FILENO);
  console_write("A");
  // The "A" may still be buffered here. If run_child did not flush it first, the child's "B" would
  // reach the file ahead of it and the result would be "BAC".
  int rc = run_child(test::dos(dir.host("prog")), {});
  console_write("C");
  // Must come before standard output is put back, or the buffered "C" would go to the real output
  // and not to the file.
  console_flush();
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(fd);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(test::read_file(dir.host("screen")), "ABC");
}

// /check's children: their output goes where it is sent, and one that runs past its bound
// is killed (0x200, timed_out), the bound counted from its start.
TEST(ChildBounded, OutputSentAndTimeBounded) {
  TempDir dir;
  write_script(dir.host("talk"), "echo out\necho err >&2\nexit 3\n");
  // exec makes the sleeper replace the shell, so the kill hits the sleeping process itself and
  // leaves no orphan behind.
  write_script(dir.host("hang"), "exec sleep 60\n");
  int out = ::open(dir.host("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  int err = ::open(dir.host("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  ASSERT_GE(err, 0);
  ChildBounds bounds{out, err, 10, false};
  EXPECT_EQ(run_child_bounded(test::dos(dir.host("talk")), {}, bounds), 3);
  EXPECT_FALSE(bounds.timed_out);
  EXPECT_EQ(test::read_file(dir.host("out")), "out\n");
  EXPECT_EQ(test::read_file(dir.host("err")), "err\n");
  ChildBounds short_bound{out, err, 1, false};
  // The bound of 1 must run out before the sleep does; a child left to finish would return 0.
  EXPECT_EQ(run_child_bounded(test::dos(dir.host("hang")), {}, short_bound), 0x200);
  EXPECT_TRUE(short_bound.timed_out);
  ChildBounds none{};
  EXPECT_EQ(run_child_bounded(test::dos(dir.host("absent")), {}, none), -1);
  ::close(out);
  ::close(err);
}

}  // namespace
}  // namespace kelpo::platform
