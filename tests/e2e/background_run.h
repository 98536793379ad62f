// A KELPO run started in the background in a sandbox, for tests that act on a run while it
// is under way: signals to KELPO alone or, as a terminal's Control-C does, to KELPO and
// the child it runs (KELPO leads its own process group), or a second run beside it.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "e2e/sandbox.h"

namespace kelpo::test {

class BackgroundRun {
 public:
  BackgroundRun(const Sandbox& sb, const std::vector<std::string>& args,
                const RunOptions& options = {});
  ~BackgroundRun();  // a run not waited for is killed with its group and reaped
  BackgroundRun(const BackgroundRun&) = delete;
  BackgroundRun& operator=(const BackgroundRun&) = delete;

  pid_t pid() const { return pid_; }
  // To KELPO alone; nothing once the run has been reaped.
  void signal(int sig) const;
  // To every process of the run's group, children that outlived KELPO included.
  void signal_group(int sig) const;

  // Collects the output until KELPO has ended and returns it with the exit code. Output
  // of children that outlive KELPO is not waited for. On the bound, the group is killed.
  RunResult wait(int timeout_seconds = 60);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  bool reaped_ = false;
};

// FIFOs that hold a fake child up without any timing: a child that reads one waits in its
// open until the test opens the writing end and, once it is closed, reads its end; a child
// that writes one waits until the test opens the reading end.
void make_fifo(const std::string& host_path);
// The writing end, opened as soon as a reader holds the FIFO; -1 when none came in time.
int open_fifo_writer(const std::string& host_path, int timeout_seconds = 30);
// The reading end, opened at once, and what the FIFO holds now.
int open_fifo_reader(const std::string& host_path);
std::string read_available(int fd);

// Polls the condition until it holds or the bound has passed; true when it held.
bool wait_until(const std::function<bool()>& condition, int timeout_seconds = 30);

}  // namespace kelpo::test
