// Every limit of kelpo-unpack in one place: what each counts, the checks that hold a run to
// it, and the one text of each message. The readers ask here before every directory, file,
// entry and block they write; the 7z fallback asks here about 7z's listing and while 7z
// writes, and takes the limits 7z runs under from here. A limit that is passed ends the run
// with exit code 4 ("limit reached: ..."). The values come from the command line (options.h);
// the kernel holds two of them (--max-memory: system/memory_limit.h; --max-seconds: the
// alarm of guard.cpp).
#pragma once

#include <cstdint>
#include <string>

#include "exit_code.h"
#include "options.h"
#include "run.h"
#include "sevenzip_listing.h"
#include "system/child.h"

namespace kelpo::tools::unpack {

// --- the messages ---

// A reader that ran out of --max-memory reading `what`.
Failure out_of_memory(const std::string& what);
// The output of the archive passed its quota (--ratio-min-size, --max-ratio).
Failure quota_failure(const Run& run);
// The run took longer than --max-seconds.
Failure max_seconds_failure(const Limits& limits);
// An outside extractor wrote, or an archive declares, more than --max-bytes.
Failure max_bytes_to_write_failure(const Limits& limits);
// A gzip that decompresses to itself: more filters than libarchive stacks.
Failure too_deep_failure(const std::string& archive);
// 7z ended for want of the memory it runs under.
Failure sevenzip_memory_failure();
// 7z found DEST's file system full although it was watched (another writer took the space).
Failure filled_while_7z_wrote_failure();

// --- what the members a reader makes cost ---

// What the run has made costs DEST's file system: one block for each directory and file,
// and the blocks of file data beyond a file's first, all in bytes. --max-bytes and
// --min-free count this.
std::uint64_t disk_bytes(const Run& run);

// Before a directory or file is made below DEST: one more block within --max-bytes, and
// DEST's file system keeps --min-free and its share of free inodes after it. Set as
// the Dest's before_entry.
Result check_entry(Run& run);

// Counts one more archive entry against --max-entries.
Result count_entry(Run& run);

// What a file's growth from `from` to `to` bytes costs: the bytes written (a hole counts as
// written, as the scanner reads it all the same), and the bytes of the new disk blocks.
struct Growth {
  std::uint64_t bytes = 0;
  std::uint64_t disk = 0;
};
Growth growth(const Run& run, std::uint64_t from, std::uint64_t to);

// Before the growth is written: --max-bytes, the quota and --min-free. The limits count what
// is written, never the sizes an archive declares.
Result check_growth(Run& run, const Growth& g);

// After the growth was written: it is counted.
void spend(Run& run, const Growth& g);

// --- the 7z fallback ---

// DEST's file system: the bytes free to unprivileged writers and the floor --min-free keeps.
struct FreeSpace {
  std::uint64_t avail = 0;
  std::uint64_t min_free = 0;
  bool known = false;
};
FreeSpace free_space(const Run& run, int fd);

// What 7z's listing declares, held against the limits before anything is extracted.
Result check_listing(const Run& run, const Listing& l, const FreeSpace& room);

// While 7z writes on a file system of `fs_size` bytes with `avail` free: --min-free's floor.
Result check_floor(const Run& run, std::uint64_t avail, std::uint64_t fs_size);

// The bytes 7z may still write within --max-bytes beside what DEST got already; the largest
// number when --max-bytes is off.
std::uint64_t bytes_left_to_write(const Run& run);

// The resource limits 7z runs under: file size, CPU time, address space and wall clock.
ChildLimits sevenzip_limits(const Limits& limits);

}  // namespace kelpo::tools::unpack
