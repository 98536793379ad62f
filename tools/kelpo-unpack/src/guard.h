// kelpo-unpack ends on time whatever a reader does with a hostile input (a library that loops
// without end ignores every flag it is given): at --max-seconds (SIGALRM), at once on SIGINT,
// SIGTERM or SIGHUP, and on a reader's crash, a signal handler kills the outside extractor
// with SIGKILL, takes back what the run had created, from the journal kept in a memfd, and
// ends the process. Every entry is journalled before it exists, so a handler that comes at any
// instruction finds it. Only when that cannot be set up is the run read in a child process
// and watched, and taken back, from a supervising parent (fork_watch.h).
#pragma once

#include "options.h"

namespace kelpo::tools::unpack {

// Runs the unpacking of `options` and returns the exit code; ends the program by the stop
// signal when one came.
int run_guarded(const Options& options);

}  // namespace kelpo::tools::unpack
