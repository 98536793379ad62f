// The work directory as one stream for clamd: clamd pays for every file it opens and for
// every file it writes to its temporary folder, so a tree of small files is sent as one tar
// archive over INSTREAM, which clamd unpacks and scans member by member.
//
// In one scan clamd's limits count for the whole stream, not per file: past its scan size,
// the members after the limit are not scanned, and without AlertExceedsMax clamd says
// nothing of it. So a stream is sent only to a clamd that alerts on every limit it meets,
// and only "stream: OK" is taken from it: any other answer has the tree scanned file by
// file as before, which also names the files that were found.
#pragma once

#include <optional>
#include <string>

#include "clamd_config.h"
#include "work_tree.h"

namespace kelpo::clamav {

// The largest tar kelpo-clamav makes: it is held in memory, and beyond a few megabytes
// clamd's work per byte outweighs what the stream saves per file.
inline constexpr long long tree_stream_largest = 8 * mebibyte;

// Whether the tree may go to clamd as one stream: clamd alerts on limits and unpacks
// archives, the tree holds only files and folders, and its tar fits clamd's limits and
// tree_stream_largest.
bool tree_fits_one_stream(const ClamdConfig& clamd, const WorkTree& tree);

// INSTREAM's data for the tree's files (`dir` an absolute host path without links): one tar
// member per file, named by its number (clamd needs no names, and a name in the tar would
// be a name ClamAV matches that the file itself does not carry), in chunks that each follow
// their length, ended by a chunk of length 0. Nothing when a file cannot be read whole.
std::optional<std::string> tree_stream(const std::string& dir, const WorkTree& tree);

// INSTREAM's data for the file open at `fd`, read from where it stands to its end: nothing
// when a read fails or the file holds more than `limit` bytes.
std::optional<std::string> file_stream(int fd, long long limit);

}  // namespace kelpo::clamav
