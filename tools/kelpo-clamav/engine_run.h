// Running a ClamAV program with its output captured and a bound on its running time.
#pragma once

#include <string>
#include <vector>

namespace kelpo::clamav {

struct EngineRun {
  enum class End { exited, signalled, timed_out, not_started };
  End end = End::not_started;
  int code = 0;        // exit code, signal number, or errno of the failed start
  std::string output;  // standard output and standard error, interleaved as written
};

// Starts argv[0] with the arguments (never through a shell), standard input from
// /dev/null, and waits for its end. A timeout of 0 means no limit; past the limit the
// program is killed. SIGINT and SIGQUIT are ignored here while it runs, so Control-C ends
// the engine and this program reports it.
EngineRun run_engine(const std::vector<std::string>& argv, int timeout_seconds);

}  // namespace kelpo::clamav
