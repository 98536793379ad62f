/*
 * Turns member names and data into files below DEST, with each write going through the same three
 * steps: measure the growth, check it against the limits, then book it with spend once the system
 * call worked. The caller owns the descriptor and keeps file_end, the file's length so far, from
 * which the next growth is measured. copy_into runs on top of write_block; create_member and
 * make_member_dir share the name rewriting and enter_dirs.
 */
#include "run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "run_limits.h"
#include "safe_name.h"

namespace kelpo::tools::unpack {

namespace {

constexpr std::size_t kCopyBlock = 64 * 1024;

}  // namespace

Result stop_check(Run& run) {
  if (stop_requested == 0) return std::nullopt;
  // unpack_and_report tests this field before it looks at the message or the code.
  run.out.stop_signal = stop_requested;
  // The exit code is not used: the program ends by the signal itself.
  return Failure{ExitCode::damaged, "stopped by signal " + std::to_string(stop_requested)};
}

Result write_block(Run& run, int fd, const std::string& rel, const char* data, std::size_t len,
                   std::uint64_t offset, std::uint64_t& file_end) {
  const std::uint64_t end = offset + len;
  const Growth g = growth(run, file_end, end);
  // Checked for the whole block before its first byte, so a refused block leaves the file as it
  // was.
  if (auto failure = check_growth(run, g)) return failure;
  while (len > 0) {
    const ssize_t n = ::pwrite(fd, data, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so it is reported as a full disk instead of being retried for
    // ever.
    if (n <= 0) return write_failure(run.dest, rel, n < 0 ? errno : ENOSPC);
    data += n;
    len -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  spend(run, g);
  file_end = std::max(file_end, end);
  return std::nullopt;
}

Result extend_to(Run& run, int fd, const std::string& rel, std::uint64_t size,
                 std::uint64_t& file_end) {
  // Keeps ftruncate from ever cutting off data already written.
  if (size <= file_end) return std::nullopt;
  // A trailing hole counts in blocks as written data does: the scanner reads it all.
  const Growth g = growth(run, file_end, size);
  if (auto failure = check_growth(run, g)) return failure;
  if (::ftruncate(fd, static_cast<off_t>(size)) != 0) return write_failure(run.dest, rel, errno);
  spend(run, g);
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
  // A name with no usable component stands for DEST itself, so there is nothing to make.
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
    // `end` goes in twice: by value as the offset, by reference as the length that write_block
    // moves on, so the blocks follow each other without gaps.
    if (auto failure = write_block(run, fd, rel, buf.data(), static_cast<std::size_t>(n), end, end))
      return failure;
  }
}

void note_not_created(Run& run, const std::string& text) {
  ++run.out.not_created;
  run.out.notes.push_back(text);
}

}  // namespace kelpo::tools::unpack
