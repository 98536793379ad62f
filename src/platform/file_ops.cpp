#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/sys.h"

namespace kelpo::platform {

namespace {

std::optional<struct stat> lstat_at(int dir_fd, const std::string& name) {
  struct stat st;
  if (sys::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

bool is_current_directory(const struct stat& st) {
  struct stat cwd;
  if (sys::stat(".", &cwd) != 0) return false;
  return cwd.st_dev == st.st_dev && cwd.st_ino == st.st_ino;
}

// Errors that say a way of copying is not offered here (another file system, a kernel or
// file system without it); the next way is tried.
bool not_offered(int error) {
  return error == EOPNOTSUPP || error == ENOTTY || error == EXDEV || error == EINVAL ||
         error == ENOSYS || error == EBADF || error == EPERM;
}

// Copies `size` bytes (fewer when the source ends before) from `in` to `out`, both at
// offset 0: copy_file_range while the host offers it, read and write from where it stopped.
bool copy_bytes(int in, int out, uint64_t size) {
  off_t done = 0;
  bool in_kernel = true;
  while (in_kernel && static_cast<uint64_t>(done) < size) {
    off_t in_off = done;
    off_t out_off = done;
    ssize_t n = sys::copy_file_range(in, &in_off, out, &out_off,
                                     static_cast<size_t>(size - static_cast<uint64_t>(done)), 0);
    if (n > 0) {
      done += n;
    } else if (n == 0) {
      return true;  // the source ended early
    } else if (errno == EINTR) {
      continue;
    } else if (not_offered(errno)) {
      in_kernel = false;
    } else {
      return false;
    }
  }
  if (static_cast<uint64_t>(done) >= size) return true;
  if (sys::lseek(in, done, SEEK_SET) != done || sys::lseek(out, done, SEEK_SET) != done)
    return false;
  std::vector<char> buf(1 << 16);
  while (static_cast<uint64_t>(done) < size) {
    size_t want = static_cast<size_t>(
        std::min<uint64_t>(buf.size(), size - static_cast<uint64_t>(done)));
    ssize_t n = sys::read(in, buf.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t put = 0; put < n;) {
      ssize_t w = sys::write(out, buf.data() + put, static_cast<size_t>(n - put));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return false;
      put += w;
    }
    done += n;
  }
  return true;
}

// A reflink of the whole source, else a copy of its `size` bytes; false when neither worked.
bool fill_copy(int in, int out, uint64_t size, uint64_t max_bytes) {
  if (sys::ficlone(out, in) == 0) {
    // The source may have grown since its size was read: a reflink takes it whole.
    struct stat st;
    return sys::fstat(out, &st) == 0 && static_cast<uint64_t>(st.st_size) <= max_bytes;
  }
  if (!not_offered(errno)) return false;
  return copy_bytes(in, out, size);
}

}  // namespace

CopyResult copy_file_at(std::string_view source, int dir_fd, std::string_view name,
                        uint64_t max_bytes) {
  // O_NONBLOCK: opening a FIFO does not wait for a writer; a regular file ignores it.
  int in = sys::open(std::string(source).c_str(),
                     O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (in < 0) return CopyResult::not_a_file;
  struct stat st;
  CopyResult result = CopyResult::copied;
  if (sys::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    result = CopyResult::not_a_file;
  } else if (static_cast<uint64_t>(st.st_size) > max_bytes) {
    result = CopyResult::too_large;
  } else {
    std::string n(name);
    // O_EXCL with O_CREAT: made here or not at all, and a link at the name is never
    // followed.
    int out = sys::openat(dir_fd, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0600);
    if (out < 0) {
      result = errno == EEXIST ? CopyResult::name_taken : CopyResult::failed;
    } else {
      bool filled = fill_copy(in, out, static_cast<uint64_t>(st.st_size), max_bytes);
      if (sys::close(out) != 0) filled = false;
      if (!filled) {
        sys::unlinkat(dir_fd, n.c_str(), 0);
        result = CopyResult::failed;
      }
    }
  }
  sys::close(in);
  return result;
}

bool is_symbolic_link_at(int dir_fd, std::string_view name) {
  std::optional<struct stat> st = lstat_at(dir_fd, std::string(name));
  return st && S_ISLNK(st->st_mode);
}

int remove_directory_at(int dir_fd, std::string_view name) {
  std::string n(name);
  std::optional<struct stat> st = lstat_at(dir_fd, n);
  // Not followed: a link to a directory is no directory here, and AT_REMOVEDIR would
  // refuse it anyway.
  if (!st || !S_ISDIR(st->st_mode)) return -1;
  // DOS refuses to remove the current directory; the host would allow it.
  if (is_current_directory(*st)) return -1;
  return sys::unlinkat(dir_fd, n.c_str(), AT_REMOVEDIR) == 0 ? 0 : -1;
}

int delete_file_at(int dir_fd, std::string_view name) {
  std::string n(name);
  std::optional<struct stat> st = lstat_at(dir_fd, n);
  if (!st || S_ISDIR(st->st_mode)) return -1;
  // A read-only file cannot be deleted on DOS. Checked here, since root may unlink
  // anything and the host asks for write permission on the directory only.
  if (S_ISREG(st->st_mode) && !(st->st_mode & S_IWUSR)) return -1;
  // Without AT_REMOVEDIR the host never removes a directory, should one have taken the
  // name since the test above.
  return sys::unlinkat(dir_fd, n.c_str(), 0) == 0 ? 0 : -1;
}

int set_write_permission_at(int dir_fd, std::string_view name) {
  std::string n(name);
  std::optional<struct stat> st = lstat_at(dir_fd, n);
  if (!st) return -1;
  // A plain chmod follows links, which would change what the link points to.
  if (S_ISLNK(st->st_mode)) return 0;
  mode_t mode = (st->st_mode & 07777) | S_IWUSR;
  // AT_SYMLINK_NOFOLLOW: a link that took the name since the test is refused, not followed.
  return sys::fchmodat(dir_fd, n.c_str(), mode, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : -1;
}

std::optional<FileStamp> file_stamp_at(int dir_fd, std::string_view name) {
  std::optional<struct stat> st = lstat_at(dir_fd, std::string(name));
  if (!st) return std::nullopt;
  return FileStamp{st->st_dev, st->st_ino, st->st_size};
}

std::optional<FsCounters> fs_counters_at(int dir_fd) {
  struct statfs fs;
  if (sys::fstatfs(dir_fd, &fs) != 0) return std::nullopt;
  const uint64_t block = fs.f_frsize > 0 ? static_cast<uint64_t>(fs.f_frsize)
                                         : static_cast<uint64_t>(fs.f_bsize);
  FsCounters c;
  c.block = block;
  c.free_bytes = static_cast<uint64_t>(fs.f_bfree) * block;
  c.counts_inodes = fs.f_files > 0;
  c.free_inodes = static_cast<uint64_t>(fs.f_ffree);
  c.size_bytes = static_cast<uint64_t>(fs.f_blocks) * block;
  c.inodes = static_cast<uint64_t>(fs.f_files);
  c.avail_bytes = static_cast<uint64_t>(fs.f_bavail) * block;
  return c;
}

bool fs_reserve_kept(const FsCounters& c) {
  constexpr uint64_t reserve_cap = uint64_t{128} << 20;
  if (c.avail_bytes < std::min(c.size_bytes / 10, reserve_cap)) return false;
  return !c.counts_inodes || c.free_inodes >= c.inodes / 10;
}

uint64_t fs_inodes_between(const FsCounters& before, const FsCounters& after) {
  if (!before.counts_inodes || !after.counts_inodes || after.free_inodes >= before.free_inodes)
    return 0;
  return before.free_inodes - after.free_inodes;
}

uint64_t fs_cost_between(const FsCounters& before, const FsCounters& after) {
  const uint64_t blocks = after.free_bytes < before.free_bytes ? before.free_bytes - after.free_bytes : 0;
  return std::max(blocks, fs_inodes_between(before, after) * std::max(before.block, after.block));
}

int get_current_drive() { return 2; }

void set_current_drive(int /*drive*/) {}

}  // namespace kelpo::platform
