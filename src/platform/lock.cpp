#include "platform/lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/dos_path.h"
#include "platform/sys.h"

namespace kelpo::platform {

DirLock lock_directory(std::string_view path) {
  std::optional<std::string> host = dos_to_host(path);
  if (!host) return DirLock::unavailable;
  // Close-on-exec: a child holding the descriptor would keep the hold after this run ended.
  int fd = sys::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return DirLock::unavailable;
  if (sys::flock(fd, LOCK_EX | LOCK_NB) == 0) return DirLock::held;  // fd stays open
  DirLock result = errno == EWOULDBLOCK ? DirLock::busy : DirLock::unavailable;
  sys::close(fd);
  return result;
}

}  // namespace kelpo::platform
