// The run's hold on its work directory, so that two runs never share one.
#pragma once

namespace kelpo::platform {

enum class DirLock {
  held,         // this process holds the directory now
  busy,         // another process holds it
  unavailable,  // the directory's file system takes no locks
};

// Takes an exclusive hold on the directory open at `dir_fd` without waiting. A hold is
// kept while the descriptor stays open, and at the latest until the process ends, however
// it ends: the host drops it with the process, so a run that was killed leaves no stale
// hold behind. Child programs do not inherit it (the descriptor is close-on-exec).
DirLock lock_directory(int dir_fd);

}  // namespace kelpo::platform
