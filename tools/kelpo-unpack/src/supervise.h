// kelpo-unpack reads every archive in a child process and watches it from the parent, so that
// the run ends on time whatever a reader does with a hostile input (a library that loops
// without end ignores every flag it is given): at --max-seconds, or at once on SIGINT, SIGTERM
// or SIGHUP, the parent kills the child and its outside extractor with SIGKILL and takes back
// what the child had created, from the journal the child kept in shared memory.
#pragma once

#include "options.h"

namespace kelpo::tools::unpack {

// Runs the unpacking of `options` in a child and returns the exit code; ends the program by
// the stop signal when one came.
int supervise(const Options& options);

}  // namespace kelpo::tools::unpack
