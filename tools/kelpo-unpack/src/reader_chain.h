// The reader chain: which reader takes the archive, and which one next when it gives up. WARC
// is taken before libarchive; otherwise libarchive first, then, for a file no library knew
// or whose method it does not decode, libmspack, liblhasa and 7z, each only on a file that
// starts as its formats do. Each reader starts afresh: what the one before wrote is taken back.
#pragma once

#include "run.h"

namespace kelpo::tools::unpack {

// Reads the open archive into DEST through the chain. A reader that runs out of
// --max-memory, however it fails, fails on that limit.
Result read_archive(Run& run);

}  // namespace kelpo::tools::unpack
