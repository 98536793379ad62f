// End to end: signals that reach a run. SIGTERM, SIGHUP and SIGINT end the run as a
// cancelled scan (work files removed, the text in the log and on the screen, no summary,
// exit code 6); one that arrives while a child runs does so once the child has ended and
// its line is logged.
//
// The children are held up by FIFOs, so every signal is sent at a known point of the run:
// the fake unpacker of A.ZIP copies from the gate FIFO and cannot end before the test has
// opened and closed its writing end.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <memory>
#include <string>
#include <vector>

#include "e2e/archive_fixture.h"
#include "e2e/background_run.h"

namespace kelpo::test {
namespace {

using Lines = std::vector<std::string>;

const std::string cancelled = "\nError: SKORVA scan cancelled.";

class SignalTest : public ArchiveTest {
 protected:
  SignalTest() {
    gate_ = sb_.host("gate");
    make_fifo(gate_);
    archive("data/A.ZIP", {"file a.txt first", "copy gate.txt " + gate_});
    archive("data/B.ZIP", {"file b.txt second"});
  }

  std::unique_ptr<BackgroundRun> start(const std::vector<std::string>& args) const {
    write_ini();
    return std::make_unique<BackgroundRun>(sb_, args);
  }

  // The unpacker of A.ZIP is inside its copy from the gate; -1 when it never got there.
  int wait_for_unpacker_at_gate() const {
    int fd = open_fifo_writer(gate_);
    EXPECT_GE(fd, 0) << "the unpacker did not reach the gate";
    return fd;
  }

  // The ending of a cancelled run: the log holds its lines up to the stop and then the
  // text, without a summary; the work directory, which the run made, is removed.
  void expect_cancelled(const RunResult& r, const std::string& log_text,
                        const std::string& log_lines = {}) const {
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 6);
    EXPECT_TRUE(r.out.ends_with(cancelled)) << r.out;
    EXPECT_EQ(mask_times(log_text), log_head() + log_lines + "\r" + cancelled);
    EXPECT_FALSE(exists(sb_.host("work")));
  }

  std::string gate_;
};

struct SignalCase {
  const char* name;
  int sig;
  bool to_group;  // to KELPO and its child, as a batch system ending the job does
};

// The unpacker was given the whole archive and ends normally after the signal, or dies of
// it with its line logged; the stop comes right after it: no scan, no second archive, and
// its unpacked files are removed.
TEST_F(SignalTest, StopWhileUnpackerRunsActsWhenItEnds) {
  const SignalCase cases[] = {
      {"sigterm", SIGTERM, false},
      {"sighup", SIGHUP, false},
      {"sigterm_to_group_kills_the_unpacker_too", SIGTERM, true},
  };
  std::string killed = "Unable to unpack:  " + arg_dos("data") + "\\A.ZIP  (Errorlevel: 512)\r\n";
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(sb_.host("unz.rec").c_str());
    ::rmdir(sb_.host("work").c_str());
    auto run = start({sb_.dos("data")});
    int gate = wait_for_unpacker_at_gate();
    if (c.to_group)
      run->signal_group(c.sig);
    else
      run->signal(c.sig);
    ::close(gate);
    RunResult r = run->wait();
    expect_cancelled(r, sb_.log(), c.to_group ? killed : "");
    EXPECT_EQ(lines("unz.rec").size(), 1u) << "B.ZIP is never unpacked";
    EXPECT_EQ(lines("scan.rec"), Lines{}) << "the scanner never runs";
    EXPECT_TRUE(exists(sb_.host("data/A.ZIP")) && exists(sb_.host("data/B.ZIP")));
  }
}

// The report of a run that SIGTERM ends: every event so far is in it as a whole line while
// the run is held, and at the end the run's end with the stop's text and exit code.
TEST_F(SignalTest, ReportHoldsEveryEventUpToTheStop) {
  kelpo_keys_ = "report=" + sb_.host("report.jsonl") + "\n";
  auto run = start({sb_.dos("data")});
  int gate = wait_for_unpacker_at_gate();
  Lines so_far = report_objects("report.jsonl");
  run->signal(SIGTERM);
  ::close(gate);
  RunResult r = run->wait();
  expect_cancelled(r, sb_.log());
  const std::string a = sb_.host("data/A.ZIP");
  const Lines start_lines{
      "{\"event\": \"run_start\", \"append\": 0, \"memscan\": 0, \"maxnested\": 4096, "
      "\"maxworkmb\": 2048, \"maxfiles\": 100000, \"verdictexit\": 0, \"all\": 0}",
      "{\"event\": \"archive_found\", \"archive\": \"" + a + "\"}"};
  EXPECT_EQ(so_far, start_lines);
  Lines all = start_lines;
  all.push_back("{\"event\": \"archive_unpacked\", \"archive\": \"" + a + "\"}");
  all.push_back("{\"event\": \"run_end\", \"archives_found\": 1, \"archives_scanned\": 0, "
                "\"not_all_unpacked\": 0, \"verdict\": \"none\", "
                "\"message\": \"Error: SKORVA scan cancelled.\", \"exit_code\": 6}");
  EXPECT_EQ(report_objects("report.jsonl"), all);
}

// The scanner writes its tree into a FIFO that the test opens only after the signal. A
// virus it reports is logged before the run stops.
TEST_F(SignalTest, StopWhileScannerRunsActsWhenItEnds) {
  struct Case {
    const char* name;
    std::string orders;
    std::string log_lines;
  };
  std::string held = sb_.host("held");
  make_fifo(held);
  const Case cases[] = {
      {"clean", "tree " + held + "\nexit 0\n", ""},
      {"virus_logged_first", "tree " + held + "\nexit 3\n",
       "SKORVA VIRUSALERT: " + sb_.dos("data") + "\\B.ZIP\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(sb_.host("scan.rec").c_str());
    ::rmdir(sb_.host("work").c_str());
    scanner_orders(c.orders);
    auto run = start({sb_.dos("data") + "\\B.ZIP"});
    ASSERT_TRUE(wait_until([&] { return exists(sb_.host("scan.rec")); }))
        << "the scanner did not start";
    run->signal(SIGTERM);
    int reader = open_fifo_reader(held);
    ASSERT_GE(reader, 0);
    RunResult r = run->wait();
    ::close(reader);
    expect_cancelled(r, sb_.log(), c.log_lines);
    EXPECT_EQ(lines("scan.rec").size(), 1u);
  }
}

// kelpo.log is a FIFO, so the run waits in the log's open, after the work directory was
// made and with no child running; the signal arrives there. The log's lines are read
// from the FIFO once the run has ended.
TEST_F(SignalTest, StopBetweenChildrenEndsAtOnce) {
  const SignalCase cases[] = {
      {"sigint", SIGINT, false}, {"sigterm", SIGTERM, false}, {"sighup", SIGHUP, false}};
  std::string log_fifo = sb_.host("kelpo/kelpo.log");
  for (const SignalCase& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(log_fifo.c_str());
    make_fifo(log_fifo);
    ::rmdir(sb_.host("work").c_str());
    auto run = start({sb_.dos("data")});
    ASSERT_TRUE(wait_until([&] { return exists(sb_.host("work")); }));
    run->signal(c.sig);
    int reader = open_fifo_reader(log_fifo);
    ASSERT_GE(reader, 0);
    RunResult r = run->wait();
    std::string log_text = read_available(reader);
    ::close(reader);
    expect_cancelled(r, log_text);
    EXPECT_EQ(lines("unz.rec"), Lines{}) << "no unpacker runs after the stop";
  }
}

// The memory scan runs before the work directory exists and before the log: a stop then
// has nothing to empty and no log to close, so it gives the text on the screen alone.
TEST_F(SignalTest, StopDuringMemoryScanMakesNoWorkDirAndNoLog) {
  std::string held = sb_.host("held");
  make_fifo(held);
  scanner_orders("tree " + held + "\n");
  write_ini();
  std::string ini = read_file(sb_.host("kelpo/kelpo.ini"));
  ini.replace(ini.find("memscan=0"), 9, "memscan=1");
  sb_.write_ini(ini);
  BackgroundRun run(sb_, {sb_.dos("data")});
  ASSERT_TRUE(wait_until([&] { return exists(sb_.host("scan.rec")); }));
  run.signal(SIGTERM);
  int reader = open_fifo_reader(held);
  ASSERT_GE(reader, 0);
  RunResult r = run.wait();
  ::close(reader);

  EXPECT_EQ(r.exit_code, 6);
  EXPECT_TRUE(r.out.ends_with("Scanning for known viruses in memory..." + cancelled)) << r.out;
  EXPECT_FALSE(exists(sb_.host("work")));
  EXPECT_FALSE(exists(sb_.host("kelpo/kelpo.log")));
  EXPECT_EQ(lines("unz.rec"), Lines{});
}

// Control-C at a terminal reaches the whole foreground group: the unpacker dies of it and
// its errorlevel is logged; then the run ends as cancelled. A SIGINT that reaches KELPO
// alone while a child runs is held until the child has ended as it will.
TEST_F(SignalTest, ControlCWhileChildRunsEndsTheRunWhenTheChildHasEnded) {
  struct Case {
    const char* name;
    bool to_group;
    std::string log_lines;
  };
  std::string a = arg_dos("data") + "\\A.ZIP";
  const Case cases[] = {
      {"control_c_to_group", true, "Unable to unpack:  " + a + "  (Errorlevel: 256)\r\n"},
      {"sigint_to_kelpo_alone", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::unlink(sb_.host("unz.rec").c_str());
    ::rmdir(sb_.host("work").c_str());
    auto run = start({sb_.dos("data")});
    int gate = wait_for_unpacker_at_gate();
    if (c.to_group)
      run->signal_group(SIGINT);
    else
      run->signal(SIGINT);
    ::close(gate);
    RunResult r = run->wait();
    expect_cancelled(r, sb_.log(), c.log_lines);
    EXPECT_EQ(lines("unz.rec").size(), 1u) << "B.ZIP is never unpacked";
    EXPECT_EQ(lines("scan.rec"), Lines{}) << "the scanner never runs";
  }
}

// kelpo DIR | head -1: the reader of the screen leaves after the first line, while the
// unpacker of A.ZIP is held at the gate. Every later write to the screen fails and is
// ignored; SIGPIPE does not end the run, which finishes as it would have, log and all.
TEST_F(SignalTest, ScreenClosedByItsReaderDoesNotEndTheRun) {
  write_ini();
  int screen[2];
  ASSERT_EQ(::pipe(screen), 0);
  std::string exe = sb_.program({});
  std::vector<std::string> env_text = run_environment({});
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = {exe, sb_.dos("data")};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);  // as a shell starts the left side of a pipe
    ::dup2(screen[1], 1);
    ::close(screen[0]);
    ::close(screen[1]);
    ::execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ::close(screen[1]);
  std::string first;
  for (char ch = 0; ch != '\n' && ::read(screen[0], &ch, 1) == 1;) first += ch;
  ::close(screen[0]);  // head -1 has its line and leaves
  EXPECT_EQ(first, banner_ + "\n");
  int gate = wait_for_unpacker_at_gate();
  ::close(gate);
  int status = 0;
  bool ended = wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; });
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  ASSERT_TRUE(ended) << "the run did not end";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(log(), expected_log({}, 2, 2, false));
  EXPECT_FALSE(exists(sb_.host("work")));
}

}  // namespace
}  // namespace kelpo::test
