// The sandbox of an end-to-end test: a fresh temporary folder holding a copy of the real
// kelpo binary with kelpo.hlp beside it (in kelpo/), the test's kelpo.ini, fake child
// programs and the trees to search. run() starts the copied binary, waits for it (with a
// bound, so a hang fails the test instead of the suite) and captures its screen output.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace kelpo::test {

struct RunResult {
  int exit_code = -1;     // the exit code, or 128 + signal for a killed binary
  std::string out;        // standard output, as written
  std::string err;        // standard error (KELPO writes nothing there)
  bool timed_out = false;
};

struct RunOptions {
  std::string cwd_rel;  // working directory below the sandbox root; empty: the root
  int timeout_seconds = 60;
  std::vector<std::pair<std::string, std::string>> env;  // added to the environment
  // Runs kelpo_fault, the build whose POSIX calls fail as KELPO_FAULT in `env` says, copied
  // beside kelpo so that it finds the same kelpo.ini.
  bool fault_build = false;
  // Words put before the program, e.g. {"setpriv", "--reuid=65534", ...} to run KELPO as
  // another user; found on PATH. Such a run goes without KELPO_TEST_WRAPPER: a checker run
  // as that user could not write its own logs.
  std::vector<std::string> run_as;
};

class Sandbox {
 public:
  Sandbox();

  const std::string& root() const { return dir_.path(); }
  std::string host(std::string_view rel) const { return dir_.host(rel); }
  // The DOS form of a path below the sandbox root, e.g. C:\tmp\kelpo-test-ab12\work.
  std::string dos(std::string_view rel) const { return test::dos(dir_.host(rel)); }
  std::string prog_dir() const { return host("kelpo"); }

  void write(std::string_view rel, std::string_view content) const;
  void mkdir(std::string_view rel) const;
  void write_ini(std::string_view content) const;
  std::string log() const;  // kelpo/kelpo.log as stored (CR LF line ends)

  // Copies the fake child program to `rel` and writes its control file; returns the DOS
  // path of the copy.
  std::string install_fake(std::string_view rel, std::string_view control) const;

  RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) const;

  // The binary a run with these options starts (the fault build copied in when needed).
  std::string program(const RunOptions& options) const;

 private:
  TempDir dir_;
};

// The date and time of the log header and the runtime of the summary replaced by fixed
// marks, so a log compares byte for byte: "logfile - <DATE> <TIME>" and
// "Total runtime: <RUNTIME>".
std::string mask_times(std::string_view text);

// CR LF to LF, for comparisons of text.
std::string unix_lines(std::string_view text);

// The environment of a run: this process's, with the options' variables added.
std::vector<std::string> run_environment(const RunOptions& options);

}  // namespace kelpo::test
