// The exit codes of kelpo-unpack. KELPO only tells 0 (unpacked) from the rest, but it writes
// the number into its log, so each reason for not unpacking has a code of its own.
#pragma once

#include <string>

namespace kelpo::tools::unpack {

enum class ExitCode : int {
  unpacked = 0,
  not_an_archive = 1,  // no archive format found, or ARCHIVE is missing or no regular file
  damaged = 2,         // bad checksum, truncated, a broken header or stream
  encrypted = 3,       // a member (or the whole header) is encrypted
  limit = 4,           // a limit on bytes, entries, ratio or free space was reached
  cannot_write = 5,    // DEST missing, not a directory, not writable or full
  usage = 6,           // bad command line
  unsupported = 7,     // a known format whose method (or variant) no reader here decodes
  cannot_read = 8,     // ARCHIVE exists but cannot be read (no permission, an I/O error)
};

// The failure line (without the program prefix) and its exit code.
struct Failure {
  ExitCode code = ExitCode::unpacked;
  std::string message;
};

}  // namespace kelpo::tools::unpack
