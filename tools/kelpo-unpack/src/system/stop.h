// The stop flag: set by a signal handler of the fork fallback's reading process (fork_watch.h),
// read at every block by the readers and by the child runner, which then end the run early.
#pragma once

#include <csignal>

namespace kelpo::tools::unpack {

// The signal that asked the run to stop, or 0. The run stops at the next block, takes back
// what it wrote and reports the signal in Outcome::stop_signal.
extern volatile std::sig_atomic_t stop_requested;

}  // namespace kelpo::tools::unpack
