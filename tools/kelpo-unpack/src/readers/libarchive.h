// The libarchive reader: every format libarchive bids on, within the limits, and what other
// unpackers would take out of the same file beyond libarchive's reading (a zip's entries that
// its central directory names otherwise or does not list, a zip after or inside another
// format, every directory tree of an ISO image). Its helpers serve the WARC reader too.
#pragma once

#include <string>

#include "exit_code.h"
#include "run.h"

struct archive;

namespace kelpo::tools::unpack {

// Reads the archive with libarchive. Returns nullopt when it was unpacked.
Result read_with_libarchive(Run& run);

// After a sound run over a gzip-compressed archive: its trailers must match too.
Result check_gzip_trailers(Run& run);

// What libarchive's error says about the archive: an I/O error reading it, encryption, a
// method it does not decode, memory that ran out, or else damage. `what` names the archive,
// or the member whose data is bad.
Failure archive_failure(const std::string& what, archive* reader);

// The compression filters every libarchive reading takes.
void enable_filters(archive* reader);

// The name of the one file a single compressed file holds: the archive's own name without
// its compression suffix ("a.txt.gz" -> "a.txt", "b.tgz" -> "b.tar").
std::string single_file_name(const std::string& archive_path);

}  // namespace kelpo::tools::unpack
