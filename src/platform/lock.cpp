/*
 * Tries a non-blocking exclusive flock and sorts the outcome, by errno, into the DirLock values.
 */
#include "platform/lock.h"

#include <sys/file.h>

#include <cerrno>

#include "platform/sys.h"

namespace kelpo::platform {

DirLock lock_directory(int dir_fd) {
  if (sys::flock(dir_fd, LOCK_EX | LOCK_NB) == 0) return DirLock::held;
  return errno == EWOULDBLOCK ? DirLock::busy : DirLock::unavailable;
}

}  // namespace kelpo::platform
