// Unpacking one archive into DEST with libarchive, within the limits, and taking back
// everything written when the archive cannot be unpacked whole.
#pragma once

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "exit_code.h"
#include "journal.h"
#include "options.h"

struct archive;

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

// What libarchive's error says about the archive: an I/O error reading it, encryption, a
// method it does not decode, memory that ran out, or else damage. `what` names the archive,
// or the member whose data is bad.
Failure archive_failure(const std::string& what, archive* reader);

// The compression filters every libarchive reading takes.
void enable_filters(archive* reader);

// `journal`, when given, records what is created for a supervising process.
Outcome unpack(const Options& options, Journal* journal = nullptr);

// The name of the one file a single compressed file holds: the archive's own name without
// its compression suffix ("a.txt.gz" -> "a.txt", "b.tgz" -> "b.tar").
std::string single_file_name(const std::string& archive_path);

}  // namespace kelpo::tools::unpack
