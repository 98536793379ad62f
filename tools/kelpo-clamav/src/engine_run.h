// Running a ClamAV program with its output captured and a bound on its running time.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

namespace kelpo::clamav {

struct EngineRun {
  enum class End { exited, signalled, timed_out, not_started, interrupted };
  End end = End::not_started;
  int code = 0;        // exit code, signal number, seconds allowed, or errno of the failed start
  std::string output;  // standard output and standard error, interleaved as written
};

// Starts argv[0] with the arguments (never through a shell), standard input from
// `input` (an open descriptor, e.g. a file the engine is to read as "-"), or from /dev/null
// when it is -1, and waits for its end. A timeout of 0 means no limit; past the limit the
// program is killed. While it runs, SIGINT and SIGQUIT (Control-C from the terminal reaches
// the engine too) do not end this program but are noted: the run then ends as interrupted,
// whatever the engine's exit code: the user stopped the scan, and an engine (or a wrapper
// script in its place) that catches the signal may still end with 0.
EngineRun run_engine(const std::vector<std::string>& argv, int timeout_seconds, int input = -1);

// While one lives, SIGINT and SIGQUIT do not end this program but are noted, and a blocking
// call they come in fails with EINTR: a scan over clamd's socket ends then, as run_engine
// does for a child.
class InterruptNote {
 public:
  InterruptNote();
  ~InterruptNote();
  InterruptNote(const InterruptNote&) = delete;
  InterruptNote& operator=(const InterruptNote&) = delete;
  // The last of the signals that came, 0 for none.
  int signal() const;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_quit_ {};
};

}  // namespace kelpo::clamav
