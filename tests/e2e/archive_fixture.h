// The fixture of the archive-processing end-to-end tests: a sandbox with a fake scanner
// that records its arguments and what it sees in the work directory and reports a virus
// (exit code 3) for a file that holds VIRUS, a fake unpacker that records its arguments
// and unpacks text manifests, kelpo.ini written from the fixture's fields, and the
// expected log built from its event lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "e2e/sandbox.h"

namespace kelpo::test {

struct PackerIni {
  std::string packer;  // DOS path
  std::string parms;
  std::string extension;
};

class ArchiveTest : public testing::Test {
 protected:
  ArchiveTest();

  // kelpo.ini from scanner_, tmpdir_ and packers_ (memscan off, append off).
  void write_ini() const;
  RunResult run(const std::vector<std::string>& args, const RunOptions& options = {}) const;

  // A manifest "archive": one manifest line per entry of `lines`.
  void archive(std::string_view rel, const std::vector<std::string>& lines) const;
  // Installs a further fake unpacker that records into `record_rel` and unpacks.
  std::string unpacker(std::string_view rel, std::string_view record_rel) const;
  // Replaces the scanner's orders (recording stays in front).
  void scanner_orders(std::string_view orders);

  // The JSON Lines report at `rel` read by Python's json, one compact line per object
  // without the members that change from run to run; a line that does not parse fails
  // the test.
  std::vector<std::string> report_objects(std::string_view rel) const;

  // The lines of a record file of the sandbox (empty when it does not exist).
  std::vector<std::string> lines(std::string_view rel) const;
  // What the scanner saw in the work directory, one block of tree lines per scanner run.
  std::vector<std::vector<std::string>> trees() const;

  // A directory argument as the log shows it: the DOS path, in the case it was written.
  std::string arg_dos(std::string_view rel) const;
  // The complete log of a normal run with these event lines.
  std::string expected_log(const std::vector<std::string>& events, int found, int scanned,
                           bool virus) const;
  // The head of every log: header line, empty line, banner, empty line.
  std::string log_head() const;
  std::string log() const { return mask_times(sb_.log()); }

  Sandbox sb_;
  std::string banner_;
  std::string scanner_;
  std::string unz_;
  std::string tmpdir_;
  std::vector<PackerIni> packers_;
  std::string kelpo_keys_;  // further lines of the [KELPO] section, e.g. "maxnested=3\n"
};

// The relative paths of every entry below a host directory, links not followed.
std::vector<std::string> entries_below(const std::string& host_dir);

// Runs a program found on PATH with an argument vector, never a shell, in `cwd`; its
// standard output goes to the file `output_path`, or is thrown away without one, as its
// standard error is. Its exit code.
int run_tool(const std::string& cwd, const std::vector<std::string>& args,
             const std::string& output_path = {});

// Letters a to z in upper case, as DOS folds them.
std::string upper(std::string text);

}  // namespace kelpo::test
