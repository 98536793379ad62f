#include "run.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <vector>

#include "safe_name.h"

namespace kelpo::tools::unpack {

namespace {

constexpr std::size_t kCopyBlock = 64 * 1024;
// Free space is looked at again once this much was written since the last look, so that
// other writers on the file system are noticed, yet a run of small files asks only once.
constexpr std::uint64_t kFreeRecheck = 4 * kMiB;

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// The file's bytes up to `length` in whole blocks, and at least the one block its entry
// was counted with.
std::uint64_t file_blocks(std::uint64_t length, std::uint64_t block) {
  const std::uint64_t blocks = length / block + (length % block != 0);
  return std::max<std::uint64_t>(blocks, 1) * block;
}

// DEST's file system keeps --min-free free bytes after `more` disk bytes are taken, and its
// share of the inodes after `inodes` more. `always`: asked now, whatever was asked before;
// otherwise once more than kFreeRecheck was taken since the last look.
Result check_free_space(Run& run, std::uint64_t more, std::uint64_t inodes, bool always) {
  const Limits& lim = run.options.limits;
  if (lim.min_free == 0 || (!always && more <= run.free_budget)) {
    run.free_budget -= std::min(more, run.free_budget);
    return std::nullopt;
  }
  struct statvfs vfs {};
  if (::fstatvfs(run.dest.fd, &vfs) != 0) return std::nullopt;
  const std::uint64_t size = saturating_mul(vfs.f_blocks, vfs.f_frsize);
  run.min_free = min_free_for(lim.min_free, size);
  run.min_free_inodes = min_free_inodes_for(run.min_free, size, vfs.f_files);
  const std::uint64_t avail = saturating_mul(vfs.f_bavail, vfs.f_frsize);
  if (avail < run.min_free || avail - run.min_free < more)
    return limit_failure("DEST would keep less than " + std::to_string(run.min_free) +
                         " bytes free (--min-free)");
  if (vfs.f_files > 0 &&
      (vfs.f_favail < run.min_free_inodes || vfs.f_favail - run.min_free_inodes < inodes))
    return limit_failure("DEST would keep less than " + std::to_string(run.min_free_inodes) +
                         " free inodes (--min-free)");
  run.free_budget = std::min(avail - run.min_free - more, kFreeRecheck);
  return std::nullopt;
}

Failure max_bytes_failure(const Limits& lim) {
  return limit_failure("more than " + std::to_string(lim.max_bytes) +
                       " bytes of disk blocks to write (--max-bytes)");
}

// Called before `more` bytes of data are written, which take `more_disk` bytes of new
// blocks: the limits count what is written, never the sizes an archive declares.
Result check_limits(Run& run, std::uint64_t more, std::uint64_t more_disk) {
  const Limits& lim = run.options.limits;
  const std::uint64_t total = run.out.bytes_written + more;
  if (lim.max_bytes != 0 && disk_bytes(run) + more_disk > lim.max_bytes)
    return max_bytes_failure(lim);
  if (total > ratio_quota(lim, run.archive_size)) return quota_failure(run);
  return check_free_space(run, more_disk, 0, false);
}

}  // namespace

Failure limit_failure(const std::string& text) {
  return {ExitCode::limit, "limit reached: " + text};
}

Failure out_of_memory(const std::string& what) {
  return limit_failure("out of memory reading " + what + " (--max-memory)");
}

std::uint64_t disk_bytes(const Run& run) {
  return saturating_mul(run.dest.entries_made, run.dest.block) + run.data_blocks;
}

Result check_entry(Run& run) {
  const Limits& lim = run.options.limits;
  const std::uint64_t block = run.dest.block;
  if (lim.max_bytes != 0 && disk_bytes(run) + block > lim.max_bytes) return max_bytes_failure(lim);
  return check_free_space(run, block, 1, true);
}

Failure quota_failure(const Run& run) {
  const Limits& lim = run.options.limits;
  return limit_failure("more than " + std::to_string(ratio_quota(lim, run.archive_size)) +
                       " bytes from an archive of " + std::to_string(run.archive_size) +
                       ", the larger of " + std::to_string(lim.ratio_min_size) + " and " +
                       std::to_string(lim.max_ratio) +
                       " times its size (--ratio-min-size, --max-ratio)");
}

Result stop_check(Run& run) {
  if (stop_requested == 0) return std::nullopt;
  run.out.stop_signal = stop_requested;
  // The exit code is not used: the program ends by the signal itself.
  return Failure{ExitCode::damaged, "stopped by signal " + std::to_string(stop_requested)};
}

Result count_entry(Run& run) {
  const std::uint64_t max_entries = run.options.limits.max_entries;
  ++run.out.entries;
  if (max_entries != 0 && run.out.entries > max_entries)
    return limit_failure("more than " + std::to_string(max_entries) + " entries (--max-entries)");
  return std::nullopt;
}

Result write_block(Run& run, int fd, const std::string& rel, const char* data, std::size_t len,
                   std::uint64_t offset, std::uint64_t& file_end) {
  const std::uint64_t end = offset + len;
  const std::uint64_t more = end > file_end ? end - file_end : 0;
  const std::uint64_t block = run.dest.block;
  const std::uint64_t more_disk =
      more == 0 ? 0 : file_blocks(end, block) - file_blocks(file_end, block);
  if (auto failure = check_limits(run, more, more_disk)) return failure;
  while (len > 0) {
    const ssize_t n = ::pwrite(fd, data, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return write_failure(run.dest, rel, n < 0 ? errno : ENOSPC);
    data += n;
    len -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  run.out.bytes_written += more;
  run.data_blocks += more_disk;
  file_end = std::max(file_end, end);
  return std::nullopt;
}

Result extend_to(Run& run, int fd, const std::string& rel, std::uint64_t size,
                 std::uint64_t& file_end) {
  if (size <= file_end) return std::nullopt;
  // A trailing hole counts in blocks as written data does: the scanner reads it all.
  const std::uint64_t more_disk =
      file_blocks(size, run.dest.block) - file_blocks(file_end, run.dest.block);
  if (auto failure = check_limits(run, size - file_end, more_disk)) return failure;
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return write_failure(run.dest, rel, errno);
  run.out.bytes_written += size - file_end;
  run.data_blocks += more_disk;
  file_end = size;
  return std::nullopt;
}

int create_member(Run& run, const std::string& name, std::string& rel, Failure& failure) {
  std::vector<std::string> parts = safe_components(name);
  if (parts.empty()) parts.push_back(unnamed_member);
  const std::string leaf = parts.back();
  parts.pop_back();
  std::string dir_rel;
  const int dir_fd = enter_dirs(run.dest, parts, dir_rel, failure);
  if (dir_fd < 0) return -1;
  return create_file(run.dest, dir_fd, dir_rel, leaf, rel, failure);
}

Result make_member_dir(Run& run, const std::string& name) {
  const std::vector<std::string> parts = safe_components(name);
  if (parts.empty()) return std::nullopt;
  Failure failure;
  std::string rel;
  if (enter_dirs(run.dest, parts, rel, failure) < 0) return failure;
  return std::nullopt;
}

Result copy_into(Run& run, int src, const std::string& src_shown, int fd, const std::string& rel) {
  std::uint64_t end = 0;
  std::vector<char> buf(kCopyBlock);
  for (;;) {
    if (auto stop = stop_check(run)) return stop;
    const ssize_t n = ::read(src, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return write_failure(run.dest, src_shown, errno);
    if (n == 0) return std::nullopt;
    if (auto failure = write_block(run, fd, rel, buf.data(), static_cast<std::size_t>(n), end, end))
      return failure;
  }
}

void note_not_created(Run& run, const std::string& text) {
  ++run.out.not_created;
  run.out.notes.push_back(text);
}

}  // namespace kelpo::tools::unpack
