// Unpacking one archive into DEST with libarchive, within the limits, and taking back
// everything written when the archive cannot be unpacked whole.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "exit_code.h"
#include "options.h"

namespace kelpo::tools::unpack {

struct Outcome {
  ExitCode code = ExitCode::unpacked;
  std::string message;             // the failure line; empty when unpacked
  std::vector<std::string> notes;  // one line for each member that was not created
  std::uint64_t entries = 0;
  std::uint64_t bytes_written = 0;
  std::uint64_t files = 0;  // regular files and hard-link copies made
  std::uint64_t not_created = 0;  // symbolic links, devices, FIFOs, sockets, lost hard links
  int stop_signal = 0;     // the signal that ended the run early, or 0
};

// Set by a signal handler: the run stops at the next block, takes back what it wrote and
// reports the signal in Outcome::stop_signal.
extern volatile std::sig_atomic_t stop_requested;

Outcome unpack(const Options& options);

}  // namespace kelpo::tools::unpack
