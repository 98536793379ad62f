// One run of kelpo-unpack: DEST and ARCHIVE opened, the archive read through the reader
// chain within the limits, and everything written taken back when it cannot be unpacked whole.
#pragma once

#include "dest/journal.h"
#include "options.h"
#include "run.h"

namespace kelpo::tools::unpack {

// `journal`, when given, records what is created, for the take-back of a signal handler or
// of a supervising process.
Outcome unpack(const Options& options, Journal* journal = nullptr);

}  // namespace kelpo::tools::unpack
