#include "platform/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string>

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

}  // namespace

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
  return c;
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
