// WARC web archives (a crawl's records, plain or gzip-compressed, one gzip member per record
// as crawlers write them): each resource and response record becomes a file named after its
// target URI. libarchive's own WARC reader loses its place after a record longer than its
// read-ahead block, so the records are read here, from libarchive's decompressed stream.
#pragma once

#include "exit_code.h"
#include "run.h"

namespace kelpo::tools::unpack {

// "WARC/" at the start of the file, or of what its first gzip member inflates to.
bool starts_like_warc(int fd);

// Returns nullopt when every record was read and written.
Result read_warc(Run& run);

}  // namespace kelpo::tools::unpack
