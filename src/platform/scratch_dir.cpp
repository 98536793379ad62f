/*
 * Makes a private directory below the temporary root and works on its files relative to a
 * descriptor kept open on it. make_scratch_dir must succeed before the other calls that take a
 * ScratchDir. remove_scratch_dir ends its use: it sets the descriptor to -1, so the destructor
 * does not close it a second time.
 */
#include "platform/scratch_dir.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/dos_path.h"
#include "platform/sys.h"

namespace kelpo::platform {

namespace {

std::string temp_root() {
  const char* env = std::getenv("TMPDIR");
  // An unset, empty or relative TMPDIR gives /tmp. Trailing slashes go next: "/var/tmp//" becomes
  // "/var/tmp", while "/" alone stays.
  std::string root = env && env[0] == '/' ? env : "/tmp";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

}  // namespace

ScratchDir::~ScratchDir() {
  if (fd >= 0) sys::close(fd);
}

bool make_scratch_dir(ScratchDir& dir) {
  std::string pattern = temp_root() + "/kelpo-check-XXXXXX";
  // mkdtemp makes the directory 0700 under a name that did not exist.
  if (!sys::mkdtemp(pattern.data())) return false;
  dir.host = pattern;
  dir.dos = host_path_to_dos(pattern);
  dir.fd = sys::open(pattern.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir.fd >= 0) return true;
  sys::unlinkat(AT_FDCWD, pattern.c_str(), AT_REMOVEDIR);
  return false;
}

bool write_file_at(int dir_fd, std::string_view name, std::string_view bytes) {
  std::string n(name);
  int fd = sys::openat(dir_fd, n.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       S_IRUSR | S_IWUSR);
  if (fd < 0) return false;
  bool ok = true;
  while (!bytes.empty()) {
    ssize_t w = sys::write(fd, bytes.data(), bytes.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ok = false;
      break;
    }
    // After a short write only the rest is tried again: of 10 bytes with 4 taken, 6 remain.
    bytes.remove_prefix(static_cast<size_t>(w));
  }
  // A file system may report a failed write only at close, so this result counts too.
  if (sys::close(fd) != 0) ok = false;
  return ok;
}

int open_scratch_output(const ScratchDir& dir, std::string_view name) {
  std::string n(name);
  return sys::openat(dir.fd, n.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                     S_IRUSR | S_IWUSR);
}

void close_scratch_output(int fd) { sys::close(fd); }

std::string first_line_of(const ScratchDir& dir, std::string_view name) {
  std::string n(name);
  int fd = sys::openat(dir.fd, n.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[4096];
  ssize_t got = sys::read(fd, buf, sizeof buf);
  sys::close(fd);
  if (got <= 0) return {};
  std::string text(buf, static_cast<size_t>(got));
  // Without a newline, find gives npos and the whole text is kept; one read bounds the line at
  // 4096 bytes.
  text = text.substr(0, text.find('\n'));
  if (text.ends_with('\r')) text.pop_back();
  return text;
}

int remove_scratch_dir(ScratchDir& dir, std::initializer_list<std::string_view> files) {
  if (dir.fd < 0) return -1;
  // Failures are ignored here: a file that stays makes the directory's own removal below fail.
  for (std::string_view f : files) sys::unlinkat(dir.fd, std::string(f).c_str(), 0);
  sys::close(dir.fd);
  dir.fd = -1;
  return sys::unlinkat(AT_FDCWD, dir.host.c_str(), AT_REMOVEDIR);
}

}  // namespace kelpo::platform
