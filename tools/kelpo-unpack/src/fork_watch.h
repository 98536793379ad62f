// The rare fallback of guard.h: when no guard can be set up in this process (no memfd for
// the journal, no stack for the handlers), the archive is read in a child process, and a
// supervising parent watches it: at --max-seconds and on SIGINT, SIGTERM or SIGHUP it kills
// the child and takes back what the child had created, from the journal, as the guard's
// handlers would have done.
#pragma once

#include "options.h"

namespace kelpo::tools::unpack {

// Runs the unpacking of `options` in a watched child and returns the exit code; ends the
// program by the stop signal when one came.
int run_watched_by_fork(const Options& options);

}  // namespace kelpo::tools::unpack
