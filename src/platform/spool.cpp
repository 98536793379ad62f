#include "platform/spool.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "platform/sys.h"

namespace kelpo::platform {

struct Spool {
  int fd = -1;
  std::uint64_t size = 0;  // the bytes written whole; the end of what is shown
  bool full = false;       // a write failed: nothing more is taken
};

namespace {

std::string temp_dir() {
  const char* tmp = std::getenv("TMPDIR");
  struct stat st;
  if (tmp && *tmp && sys::stat(tmp, &st) == 0 && S_ISDIR(st.st_mode)) return tmp;
  return "/tmp";
}

}  // namespace

Spool* spool_open() {
  int fd = sys::open(temp_dir().c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  auto* spool = new Spool;
  spool->fd = fd;
  return spool;
}

bool spool_append(Spool* spool, std::string_view text) {
  if (!spool || spool->full) return false;
  // A text written in part is not counted: the spool shows what it held before, up to `size`.
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = sys::write(spool->fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      spool->full = true;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  spool->size += text.size();
  return true;
}

bool spool_show(Spool* spool) {
  if (!spool) return true;
  if (sys::lseek(spool->fd, 0, SEEK_SET) != 0) return false;
  std::string piece(64 * 1024, '\0');
  std::uint64_t left = spool->size;
  bool ok = true;
  while (left > 0) {
    size_t want = left < piece.size() ? static_cast<size_t>(left) : piece.size();
    ssize_t n = sys::read(spool->fd, piece.data(), want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    console_write(std::string_view(piece.data(), static_cast<size_t>(n)));
    left -= static_cast<std::uint64_t>(n);
  }
  // Appending goes on at the end.
  if (sys::lseek(spool->fd, static_cast<off_t>(spool->size), SEEK_SET) < 0) spool->full = true;
  return ok;
}

void spool_close(Spool* spool) {
  if (!spool) return;
  sys::close(spool->fd);
  delete spool;
}

}  // namespace kelpo::platform
