// The run's hold on its work directory, so that two runs never share one.
#pragma once

#include <string_view>

namespace kelpo::platform {

enum class DirLock {
  held,         // this process holds the directory now
  busy,         // another process holds it
  unavailable,  // the directory cannot be opened, or its file system takes no locks
};

// Takes an exclusive hold on the directory (a DOS path) without waiting. A hold is kept
// until the process ends, however it ends: the host drops it with the process, so a run
// that was killed leaves no stale hold behind. Child programs do not inherit it.
DirLock lock_directory(std::string_view path);

}  // namespace kelpo::platform
