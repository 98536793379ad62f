#include "platform/file_ops.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/dos_path.h"
#include "platform/sys.h"

namespace kelpo::platform {

namespace {

std::optional<struct stat> lstat_dos(std::string_view path, std::string& host) {
  std::optional<std::string> h = dos_to_host(path);
  if (!h) return std::nullopt;
  host = *h;
  struct stat st;
  if (sys::lstat(host.c_str(), &st) != 0) return std::nullopt;
  return st;
}

bool is_current_directory(const struct stat& st) {
  struct stat cwd;
  if (sys::stat(".", &cwd) != 0) return false;
  return cwd.st_dev == st.st_dev && cwd.st_ino == st.st_ino;
}

}  // namespace

bool is_symbolic_link(std::string_view path) {
  std::string host;
  std::optional<struct stat> st = lstat_dos(path, host);
  return st && S_ISLNK(st->st_mode);
}

int make_directory(std::string_view path) {
  std::optional<std::string> host = dos_to_host(path);
  if (!host) return -1;
  return sys::mkdir(host->c_str(), 0777) == 0 ? 0 : -1;
}

int remove_directory(std::string_view path) {
  std::string host;
  std::optional<struct stat> st = lstat_dos(path, host);
  // lstat: a link to a directory is no directory here, and rmdir would refuse it anyway.
  if (!st || !S_ISDIR(st->st_mode)) return -1;
  // DOS refuses to remove the current directory; the host would allow it.
  if (is_current_directory(*st)) return -1;
  return sys::rmdir(host.c_str()) == 0 ? 0 : -1;
}

int delete_file(std::string_view path) {
  std::string host;
  std::optional<struct stat> st = lstat_dos(path, host);
  if (!st || S_ISDIR(st->st_mode)) return -1;
  // A read-only file cannot be deleted on DOS. Checked here, since root may unlink
  // anything and the host asks for write permission on the directory only.
  if (S_ISREG(st->st_mode) && !(st->st_mode & S_IWUSR)) return -1;
  return sys::unlink(host.c_str()) == 0 ? 0 : -1;
}

int set_write_permission(std::string_view path) {
  std::string host;
  std::optional<struct stat> st = lstat_dos(path, host);
  if (!st) return -1;
  // chmod follows links, which would change what the link points to.
  if (S_ISLNK(st->st_mode)) return 0;
  mode_t mode = (st->st_mode & 07777) | S_IWUSR;
  return sys::chmod(host.c_str(), mode) == 0 ? 0 : -1;
}

int get_current_drive() { return 2; }

void set_current_drive(int /*drive*/) {}

}  // namespace kelpo::platform
