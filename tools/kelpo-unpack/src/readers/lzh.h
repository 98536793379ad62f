// LZH archives through liblhasa, which decodes every LZH method (lh0 to lh7, lh1's dynamic
// Huffman, lzs, lz5, pm0 to pm2), where libarchive decodes lh0 and lh5 to lh7 only. It is
// taken when libarchive gives up on a file that begins like an LZH archive; every member is
// written through the run's own naming, O_EXCL creation and limits.
#pragma once

#include "exit_code.h"
#include "run.h"

namespace kelpo::tools::unpack {

// The first header's method field ("-lh1-", "-lzs-", "-pm2-") at its place.
bool starts_like_lzh(int fd);

// Returns nullopt when unpacked; `library_failure` when liblhasa finds no LZH entry either.
Result read_with_lhasa(Run& run, const Failure& library_failure);

}  // namespace kelpo::tools::unpack
