// The work-directory removal: everything below the work directory is deleted.
//
// Both walks over the work directory (this one and the scan walk) go through the tree the
// same way, on the platform's walker (platform/walk.h), with the rules below; a walk
// ends on every tree: on entries it cannot delete, directories it cannot remove or list,
// and a four-character tmpdir below which nothing passes the work-directory test. Both
// start from the descriptor of the work directory that the run holds (core::Job's
// work) and reach every entry below it from descriptors, never through a path: walk.dir
// keeps the DOS path for the work-directory test, the log and the child programs only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/file_ops.h"
#include "platform/walk.h"
#include "core/job.h"

namespace kelpo::job {

// Empties the job's work directory; leaves it in place and remove_dir equal to tmpdir.
void remove_work_files(core::Job& job);

// The work-directory test: true only for a path that lies below tmpdir.
bool in_work_dir(const core::Job& job, std::string_view path);

// The entry `name` of the walk's current directory: deleted (a second time after clearing
// its read-only state when the first delete fails) when its path passes the
// work-directory test, and tested for being a symbolic link itself. Both reach the entry
// from the descriptor of the walk's directory, so a link swapped in for a directory of
// the path is never followed; so does its stamp (file_ops.h), which tells whether another
// file took the name meanwhile. The scan walk reaches the entries it meets only through
// these, never through a path of its own. Results are ignored, as on DOS.
void delete_walk_entry(const core::Job& job, const platform::Walk& walk, std::string_view name);
bool walk_entry_is_link(const platform::Walk& walk, std::string_view name);
std::optional<platform::FileStamp> walk_entry_stamp(const platform::Walk& walk, std::string_view name);

// True while the walk's path (walk.dir, as a child program is given it) still leads to
// the directory the walk is in. An unpacker runs while a walk is in progress; one that
// swaps a directory of the walk's path for a link must not lead the next child to
// wherever the link points. A failure of the host that keeps the test from being made is
// noted in the walk's host_error (and gives false).
bool walk_path_intact(platform::Walk& walk);

// Before a child program is given tmpdir or a path below it: ends the run as cancelled
// (core/run_end.h) unless tmpdir still leads to the work directory that the run holds.
void check_work_dir(const core::Job& job);

// Starts the walk at tmpdir, from the descriptor of the work directory that the run holds;
// without one (no work directory was made or taken) the walk ends at once.
void start_walk(const core::Job& job, platform::Walk& walk);

// Moves to the next entry that is neither "." nor ".." nor a subdirectory: subdirectories
// are entered on the way, and each one is removed (when it is empty by then) as the walk
// leaves it. Returns false when the walk has ended, with `dir` equal to tmpdir.
bool next_file(const core::Job& job, platform::Walk& walk);

}  // namespace kelpo::job
