// The work-directory removal: everything below the work directory is deleted.
//
// Both walks over the work directory (this one and the scan walk) go through the tree the
// same way: depth first, one listing per level, so that leaving a subdirectory goes on in
// the enclosing directory right after it. No entry is met twice in one pass, and a walk
// ends on every tree: on entries it cannot delete, directories it cannot remove or list,
// and a four-character tmpdir below which nothing passes the work-directory test.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/find.h"
#include "run/run_state.h"

namespace kelpo::scan {

// Empties the work directory; leaves it in place and remove_dir equal to tmpdir.
void remove_work_files(run::RunState& rs);

// The work-directory test: true only for a path that lies below tmpdir.
bool in_work_dir(const run::RunState& rs, std::string_view path);

// The path of an entry of a directory: the directory, a backslash and the name. A
// directory that ends in a separator already (a drive root, a tmpdir typed with a trailing
// backslash) gets no second one.
std::string entry_path(std::string_view dir, std::string_view name);

// Deletes a file of the work directory, a second time after clearing its read-only state
// when the first delete fails; a path outside the work directory is left alone. Results
// are ignored, as on DOS.
void delete_work_file(const run::RunState& rs, std::string_view path);

// One level of a walk below the work directory: the listing in progress there, and the
// length of the walk's path before this level's name was appended.
struct WalkLevel {
  platform::DirEntry entry;
  int first_result = -1;  // the find first of the level, taken by the first step
  bool started = false;
  size_t parent_length = 0;
};

// A walk below the work directory. `dir` is the walk's run-state path (scan_dir or
// remove_dir): it names the directory of the current entry.
struct WorkWalk {
  std::string& dir;
  std::vector<WalkLevel> levels;
  int host_error = 0;  // a listing of the walk was cut short by a failure of the host
};

// True while every directory from tmpdir down to `dir` (a path below tmpdir, or tmpdir
// itself) is still a directory and none of them a symbolic link. An unpacker runs while a
// walk is in progress; one that swaps a directory of the walk's path for a link must not
// lead the walk's listings and deletions to wherever the link points. A failure of the
// host that keeps the test from being made is noted in `host_error` (and gives false).
bool walk_path_intact(const run::RunState& rs, std::string_view dir, int& host_error);

// Starts the walk at tmpdir; a tmpdir that is no longer a real directory gives a walk that
// ends at once.
void start_walk(const run::RunState& rs, WorkWalk& walk);

// Moves to the next entry that is neither "." nor ".." nor a subdirectory: subdirectories
// are entered on the way, and each one is removed (when it is empty by then) as the walk
// leaves it. Returns false when the walk has ended, with `dir` equal to tmpdir.
bool next_file(const run::RunState& rs, WorkWalk& walk);

// The current entry of a walk after next_file returned true.
const platform::DirEntry& current_entry(const WorkWalk& walk);

}  // namespace kelpo::scan
