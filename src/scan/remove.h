// The work-directory removal: everything below the work directory is deleted.
//
// Both walks over the work directory (this one and the scan walk) go through the tree the
// same way, on the platform's walker (platform/walk.h), with the rules below; a walk
// ends on every tree: on entries it cannot delete, directories it cannot remove or list,
// and a four-character tmpdir below which nothing passes the work-directory test.
#pragma once

#include <string>
#include <string_view>

#include "platform/walk.h"
#include "core/run_state.h"

namespace kelpo::scan {

// Empties the work directory; leaves it in place and remove_dir equal to tmpdir.
void remove_work_files(core::RunState& rs);

// The work-directory test: true only for a path that lies below tmpdir.
bool in_work_dir(const core::RunState& rs, std::string_view path);

// Deletes a file of the work directory, a second time after clearing its read-only state
// when the first delete fails; a path outside the work directory is left alone. Results
// are ignored, as on DOS.
void delete_work_file(const core::RunState& rs, std::string_view path);

// The entry `name` of the walk's current directory (walk.dir): deleted as delete_work_file
// deletes, and tested for being a symbolic link itself. The scan walk reaches the entries
// it meets only through these, never through a path of its own.
void delete_walk_entry(const core::RunState& rs, const platform::Walk& walk, std::string_view name);
bool walk_entry_is_link(const platform::Walk& walk, std::string_view name);

// True while every directory from tmpdir down to `dir` (a path below tmpdir, or tmpdir
// itself) is still a directory and none of them a symbolic link. An unpacker runs while a
// walk is in progress; one that swaps a directory of the walk's path for a link must not
// lead the walk's listings and deletions to wherever the link points. A failure of the
// host that keeps the test from being made is noted in `host_error` (and gives false).
bool walk_path_intact(const core::RunState& rs, std::string_view dir, int& host_error);

// Starts the walk at tmpdir; a tmpdir that is no longer a real directory gives a walk that
// ends at once.
void start_walk(const core::RunState& rs, platform::Walk& walk);

// Moves to the next entry that is neither "." nor ".." nor a subdirectory: subdirectories
// are entered on the way, and each one is removed (when it is empty by then) as the walk
// leaves it. Returns false when the walk has ended, with `dir` equal to tmpdir.
bool next_file(const core::RunState& rs, platform::Walk& walk);

}  // namespace kelpo::scan
