/*
 * Decides whether a run may take more entries, bytes, disk blocks, free space or inodes, and words
 * each refusal. For file data, growth computes the cost, check_growth tests it and spend books it,
 * in that order; entries go through count_entry and check_entry. The shared state is in Run:
 * bytes_written and data_blocks grow only in spend, while free_budget is drawn down by the checks
 * themselves. A limit of 0 switches off the entry, byte and free space checks. The last functions
 * apply the same limits to 7z, whose writes do not pass through Run.
 */
#include "run_limits.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <limits>

namespace kelpo::tools::unpack {

namespace {

// Free space is looked at again once this much was written since the last look, so that
// other writers on the file system are noticed, yet a run of small files asks only once.
constexpr std::uint64_t kFreeRecheck = 4 * kMiB;
// Enough for 7z's largest dictionaries on a few threads; a bomb of memory ends there.
constexpr std::uint64_t kSevenZipAddressSpace = 4 * kGiB;

// Every refusal here is built by this function, so all of them carry ExitCode::limit and the same
// opening words.
Failure limit_failure(const std::string& text) {
  return {ExitCode::limit, "limit reached: " + text};
}

Failure min_free_failure(std::uint64_t min_free) {
  return limit_failure("DEST would keep less than " + std::to_string(min_free) +
                       " bytes free (--min-free)");
}

Failure min_free_inodes_failure(std::uint64_t min_free_inodes) {
  return limit_failure("DEST would keep less than " + std::to_string(min_free_inodes) +
                       " free inodes (--min-free)");
}

Failure max_disk_bytes_failure(const Limits& lim) {
  return limit_failure("more than " + std::to_string(lim.max_bytes) +
                       " bytes of disk blocks to write (--max-bytes)");
}

Failure max_entries_failure(std::uint64_t max_entries) {
  return limit_failure("more than " + std::to_string(max_entries) + " entries (--max-entries)");
}

Failure listed_names_failure() {
  return limit_failure("the archive's names take more than " + std::to_string(kMaxListedNames) +
                       " bytes in 7z's listing");
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  // Dividing first tells whether the product would wrap; a wrapped product would make a huge file
  // system look small.
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// The file's bytes up to `length` in whole blocks, and at least the one block its entry
// was counted with.
std::uint64_t file_blocks(std::uint64_t length, std::uint64_t block) {
  // Rounds up without adding block - 1 to the length, a sum that could wrap for lengths near the
  // top of the range.
  const std::uint64_t blocks = length / block + (length % block != 0);
  return std::max<std::uint64_t>(blocks, 1) * block;
}

// DEST's file system keeps --min-free free bytes after `more` disk bytes are taken, and its
// share of the inodes after `inodes` more. `always`: asked now, whatever was asked before;
// otherwise once more than kFreeRecheck was taken since the last look.
Result check_free_space(Run& run, std::uint64_t more, std::uint64_t inodes, bool always) {
  const Limits& lim = run.options.limits;
  // The budget starts at 0, so the first growth that takes a block always leads to a real look.
  // Growth inside blocks already paid for has `more` at 0 and passes without one.
  if (lim.min_free == 0 || (!always && more <= run.free_budget)) {
    run.free_budget -= std::min(more, run.free_budget);
    return std::nullopt;
  }
  struct statvfs vfs {};
  // When the file system cannot be asked, the step is let through and the budget stays as it was,
  // so the next one that exceeds it asks again.
  if (::fstatvfs(run.dest.fd, &vfs) != 0) return std::nullopt;
  const std::uint64_t size = saturating_mul(vfs.f_blocks, vfs.f_frsize);
  run.min_free = min_free_for(lim.min_free, size);
  run.min_free_inodes = min_free_inodes_for(run.min_free, size, vfs.f_files);
  const std::uint64_t avail = saturating_mul(vfs.f_bavail, vfs.f_frsize);
  // The first test guards the subtraction in the second, which is unsigned and would wrap to a
  // huge value. The inode test below is built the same way.
  if (avail < run.min_free || avail - run.min_free < more) return min_free_failure(run.min_free);
  // Some file systems report 0 inodes in total because they have no fixed number; they are not
  // held to an inode share.
  if (vfs.f_files > 0 &&
      (vfs.f_favail < run.min_free_inodes || vfs.f_favail - run.min_free_inodes < inodes))
    return min_free_inodes_failure(run.min_free_inodes);
  // `more` is taken off here, as it is about to be spent. With 1003 MiB available, 1000 MiB to
  // keep and 1 MiB asked for, the budget becomes 2 MiB; with plenty of room it is capped at 4 MiB.
  run.free_budget = std::min(avail - run.min_free - more, kFreeRecheck);
  return std::nullopt;
}

}  // namespace

Failure out_of_memory(const std::string& what) {
  return limit_failure("out of memory reading " + what + " (--max-memory)");
}

Failure quota_failure(const Run& run) {
  const Limits& lim = run.options.limits;
  // The quota is computed again from the same inputs as in the checks, so the number shown is the
  // one that was exceeded.
  return limit_failure("more than " + std::to_string(ratio_quota(lim, run.archive_size)) +
                       " bytes from an archive of " + std::to_string(run.archive_size) +
                       ", the larger of " + std::to_string(lim.ratio_min_size) + " and " +
                       std::to_string(lim.max_ratio) +
                       " times its size (--ratio-min-size, --max-ratio)");
}

Failure max_seconds_failure(const Limits& limits) {
  return limit_failure("more than " + std::to_string(limits.max_seconds) +
                       " seconds (--max-seconds)");
}

Failure max_bytes_to_write_failure(const Limits& limits) {
  return limit_failure("more than " + std::to_string(limits.max_bytes) +
                       " bytes to write (--max-bytes)");
}

Failure too_deep_failure(const std::string& archive) {
  return limit_failure("archive " + archive + " is compressed within itself" +
                       " more than 25 times over (the reader's limit)");
}

Failure sevenzip_memory_failure() { return limit_failure("7z ran out of its memory limit"); }

Failure filled_while_7z_wrote_failure() {
  return limit_failure("DEST's file system filled up while 7z wrote (--min-free)");
}

std::uint64_t disk_bytes(const Run& run) {
  // Each entry made costs one block, even an empty file. With 4096-byte blocks, 3 entries and
  // data_blocks at 8192 give 20480.
  return saturating_mul(run.dest.entries_made, run.dest.block) + run.data_blocks;
}

Result check_entry(Run& run) {
  const Limits& lim = run.options.limits;
  const std::uint64_t block = run.dest.block;
  // The added block is for the entry about to be made.
  if (lim.max_bytes != 0 && disk_bytes(run) + block > lim.max_bytes)
    return max_disk_bytes_failure(lim);
  // Always a fresh look: the budget counts bytes only and could not tell that the inodes are
  // running out.
  return check_free_space(run, block, 1, true);
}

Result count_entry(Run& run) {
  const std::uint64_t max_entries = run.options.limits.max_entries;
  // Counted before the test, so with a limit of 3 the fourth entry is refused. These are the
  // archive's entries, whether or not anything is created for them.
  ++run.out.entries;
  if (max_entries != 0 && run.out.entries > max_entries) return max_entries_failure(max_entries);
  return std::nullopt;
}

Growth growth(const Run& run, std::uint64_t from, std::uint64_t to) {
  if (to <= from) return {};
  const std::uint64_t block = run.dest.block;
  // The first block is left out, since disk_bytes has it with the entry. With 4096-byte blocks,
  // growing from 0 to 5000 bytes costs 8192 - 4096 = 4096 on disk, and going on to 8000 costs 0.
  return {to - from, file_blocks(to, block) - file_blocks(from, block)};
}

Result check_growth(Run& run, const Growth& g) {
  const Limits& lim = run.options.limits;
  const std::uint64_t total = run.out.bytes_written + g.bytes;
  // --max-bytes is held against disk blocks, the ratio quota below against the file's length,
  // holes included. Many tiny files therefore reach the first limit long before their contents add
  // up to it.
  if (lim.max_bytes != 0 && disk_bytes(run) + g.disk > lim.max_bytes)
    return max_disk_bytes_failure(lim);
  if (total > ratio_quota(lim, run.archive_size)) return quota_failure(run);
  // No inode is asked for, as data goes into a file that already exists.
  return check_free_space(run, g.disk, 0, false);
}

void spend(Run& run, const Growth& g) {
  run.out.bytes_written += g.bytes;
  run.data_blocks += g.disk;
}

FreeSpace free_space(const Run& run, int fd) {
  FreeSpace f;
  struct statvfs vfs {};
  // `known` is set only after a successful look, so check_listing skips the free space test when
  // there is no floor or no answer.
  if (run.options.limits.min_free == 0 || ::fstatvfs(fd, &vfs) != 0) return f;
  const auto frsize = static_cast<std::uint64_t>(vfs.f_frsize);
  f.avail = static_cast<std::uint64_t>(vfs.f_bavail) * frsize;
  f.min_free = min_free_for(run.options.limits.min_free,
                            static_cast<std::uint64_t>(vfs.f_blocks) * frsize);
  f.known = true;
  return f;
}

Result check_listing(const Run& run, const Listing& l, const FreeSpace& room) {
  const Limits& lim = run.options.limits;
  // As nothing is unpacked yet, the declared total is held against all the room above the floor.
  if (room.known && (room.avail < room.min_free || l.declared > room.avail - room.min_free))
    return min_free_failure(room.min_free);
  // This cap is a constant and holds even when the limits set by options are off.
  if (l.name_bytes > kMaxListedNames) return listed_names_failure();
  if (lim.max_entries != 0 && l.entries > lim.max_entries)
    return max_entries_failure(lim.max_entries);
  if (lim.max_bytes != 0 && l.declared > lim.max_bytes) return max_bytes_to_write_failure(lim);
  if (l.declared > ratio_quota(lim, run.archive_size)) return quota_failure(run);
  return std::nullopt;
}

Result check_floor(const Run& run, std::uint64_t avail, std::uint64_t fs_size) {
  const Limits& lim = run.options.limits;
  if (lim.min_free == 0) return std::nullopt;
  const std::uint64_t floor = min_free_for(lim.min_free, fs_size);
  // Exactly the floor still passes. Nothing is added for coming writes: only the state at the time
  // of the call is judged.
  if (avail < floor) return min_free_failure(floor);
  return std::nullopt;
}

std::uint64_t bytes_left_to_write(const Run& run) {
  const Limits& lim = run.options.limits;
  // The largest value stands for no limit, because 0 already means that nothing is left.
  if (lim.max_bytes == 0) return std::numeric_limits<std::uint64_t>::max();
  return lim.max_bytes - std::min(lim.max_bytes, run.out.bytes_written);
}

ChildLimits sevenzip_limits(const Limits& lim) {
  // Zeros in max_bytes and max_seconds are handed on unchanged; the address space limit is fixed
  // and follows no option.
  return {lim.max_bytes, lim.max_seconds, kSevenZipAddressSpace, lim.max_seconds};
}

}  // namespace kelpo::tools::unpack
