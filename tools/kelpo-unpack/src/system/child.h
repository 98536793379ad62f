// Running an outside program (the 7-Zip fallback) as a confined child: started by argument
// vector (never through a shell), stdin on /dev/null, its output read line by line, resource
// limits on file size, CPU time and address space, and SIGKILL at a wall-clock deadline or
// on a stop signal.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelpo::tools::unpack {

struct ChildLimits {
  std::uint64_t file_size = 0;      // RLIMIT_FSIZE in bytes, 0: none
  std::uint64_t cpu_seconds = 0;    // RLIMIT_CPU, 0: none
  std::uint64_t address_space = 0;  // RLIMIT_AS in bytes, 0: none
  std::uint64_t wall_seconds = 0;   // killed after this long, 0: never
};

struct ChildCommand {
  std::vector<std::string> argv;  // argv[0] is the program's path
  int cwd_fd = -1;                // the child's working directory, -1: unchanged
  int input_fd = -1;              // handed to the child as descriptor 3, -1: none
  // The child's stdout, -1: with its stderr into the lines given to on_line.
  int output_fd = -1;
  ChildLimits limits;
  // Asked at least every 10 ms while the child runs, when set; false kills the child (it
  // then ends as stopped).
  std::function<bool()> keep_going;
};

struct ChildEnd {
  bool started = false;
  int exit_code = -1;      // when it exited
  int signal = 0;          // when a signal ended it
  bool timed_out = false;  // killed at the wall-clock deadline
  bool stopped = false;    // killed because a stop signal came, or because on_line said so
};

// Runs the child to its end. Every line it writes (stdout and stderr together, without the
// line break) goes to on_line; when on_line returns false the child is killed.
ChildEnd run_child(const ChildCommand& command, const std::function<bool(std::string_view)>& on_line);

// Kills the child run_child is running, if any, and waits for its end: async-signal-safe, for
// the handlers that end the run while the outside extractor may still be writing.
void kill_running_child();

}  // namespace kelpo::tools::unpack
