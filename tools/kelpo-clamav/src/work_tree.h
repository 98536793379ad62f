// A walk of the work directory for what clamd would pass over: clamd walks a tree with the
// limits of its own configuration, which kelpo-clamav cannot change, and skips what lies
// past them without a word.
#pragma once

#include <limits.h>

#include <cstddef>
#include <string>
#include <vector>

namespace kelpo::clamav {

struct WorkTree {
  std::string failure;                 // why the tree could not be read; empty when it was
  std::vector<std::string> deep_dirs;  // folders clamd is to be asked about as trees of their own
  std::vector<std::string> big_files;  // files at or above the size limit
  std::vector<std::string> files;      // the others, relative to the directory
  // Files whose path is longer than the engine can be given (engine_path_limit), relative
  // to the directory: clamscan and clamd pass them over without a word, so they are
  // scanned through a descriptor. Neither in big_files nor in files.
  std::vector<std::string> long_files;
  long long files_bytes = 0;           // their sizes added up
  bool only_files_and_folders = true;  // false: a link, a device or the like lies below
};

// The longest path a ClamAV engine can open: the host's PATH_MAX counts the closing NUL.
inline constexpr size_t engine_path_limit = PATH_MAX - 1;

// Opens `rel` below the directory open at `root` with `flags`, however long `rel` is: in
// steps of paths shorter than the host accepts, each folder on the way opened without
// following a link. -1 with errno set when it cannot.
int open_below(int root, const std::string& rel, int flags);

// Walks `dir` (an absolute host path without links), reaching every folder from a
// descriptor of the directory, and names the found folders and files by absolute path.
// clamd descends `dir_levels` folders below the one it is asked about (measured: a file
// 15 folders down is scanned with its default of 15, one 16 down is not); a folder every
// `dir_levels` levels down is listed in `deep_dirs`, so that asking about each of them too
// reaches every level, the boundary level twice; a folder whose path is too long to name
// to the engine is not listed there (its files are long_files). Links are not followed,
// as clamd follows none by default. The walk reaches folders of any depth.
WorkTree survey_work_tree(const std::string& dir, int dir_levels, long long size_limit);

}  // namespace kelpo::clamav
