// One run of kelpo-unpack as its readers share it: the options, DEST, the counts and the
// writing of members below DEST within the limits (run_limits.h). Every reader (libarchive, the
// outside extractor's files) writes through these functions only.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dest/dest.h"
#include "exit_code.h"
#include "options.h"
#include "system/stop.h"

namespace kelpo::tools::unpack {

// What one run did, as the program reports it.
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

struct Run {
  const Options& options;
  Outcome& out;
  Dest dest;
  int archive_fd = -1;
  std::uint64_t archive_size = 0;
  std::uint64_t min_free = 0;      // resolved against DEST's file system
  std::uint64_t min_free_inodes = 0;  // the same share of its inodes
  std::uint64_t free_budget = 0;   // disk bytes that may be taken before free space is looked at
  // The blocks that file data took beyond the first block of each file, in bytes: with one
  // block for every entry made, what the disk pays (disk_bytes).
  std::uint64_t data_blocks = 0;
  // Member name as the archive spells it -> the file made for it, for hard links.
  std::map<std::string, std::string> files_by_member;
};

using Result = std::optional<Failure>;

// A stop signal (in-process runs only; the supervisor ends a child by SIGKILL).
Result stop_check(Run& run);

// Writes one block at `offset` of the file; a gap before it (a sparse member's hole) counts
// towards the limits like written bytes, as the scanner reads it all the same.
Result write_block(Run& run, int fd, const std::string& rel, const char* data, std::size_t len,
                   std::uint64_t offset, std::uint64_t& file_end);

// Gives the file its full length `size` when what was written ends short of it (a member that
// ends in a hole): the hole counts towards the limits like written bytes.
Result extend_to(Run& run, int fd, const std::string& rel, std::uint64_t size,
                 std::uint64_t& file_end);

// Creates the file for member `name` (rewritten into safe components, numbered when taken);
// returns its descriptor and path below DEST in `rel`, or -1 with `failure` set.
int create_member(Run& run, const std::string& name, std::string& rel, Failure& failure);

// Makes the directory for member `name`.
Result make_member_dir(Run& run, const std::string& name);

// Copies the whole of `src` into the new file fd, within the limits.
Result copy_into(Run& run, int src, const std::string& src_shown, int fd, const std::string& rel);

void note_not_created(Run& run, const std::string& text);

}  // namespace kelpo::tools::unpack
