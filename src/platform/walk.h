// One walker for every tree walk of KELPO: the archive search over a directory tree, and
// the scan and removal walks over the work directory.
//
// A walk goes depth first with one DOS listing per level, kept on the heap, so a tree a
// thousand directories deep costs no stack, and leaving a subdirectory goes on in the
// enclosing directory right after it: no entry is met twice in one pass. The walker only
// lists; each walk applies its own rules to what it meets (which entries it enters, what
// it does with the others, what it does with a directory it leaves), as a caller drives it:
//
//   walk_start(walk, root);
//   while (!walk_done(walk)) {
//     if (!walk_next(walk)) { ...the level's listing is over...; walk_leave(walk); continue; }
//     const DirEntry& e = walk_entry(walk);
//     if (...a directory to go into...) { walk_enter(walk, e.name); continue; }
//     ...
//   }
//
// Levels are entered by name relative to the current one, and the walk's path is kept in
// `dir`, the run-state text that names the directory of the current entry.
//
// A walk started at a descriptor (walk_start_at: the walks below the work directory)
// reaches every level from the descriptor of the level above it, never through `dir`:
// a directory is entered with O_NOFOLLOW, so a link swapped in for it is never followed,
// and a tree deeper than the host's longest path is walked as any other. The descriptors
// of the innermost levels are kept open; a level further up is closed meanwhile and found
// again through ".." of the level below it when the walk returns to it, checked to be the
// same directory by device and inode.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/find.h"

namespace kelpo::platform {

// An open descriptor owned by one level of a walk at a descriptor. Move-only.
struct LevelFd {
  LevelFd() = default;
  explicit LevelFd(int f) : fd(f) {}
  LevelFd(const LevelFd&) = delete;
  LevelFd& operator=(const LevelFd&) = delete;
  LevelFd(LevelFd&& other) noexcept;
  LevelFd& operator=(LevelFd&& other) noexcept;
  ~LevelFd();
  void close();

  int fd = -1;
};

// One level of a walk: the listing in progress there, and the length of the walk's path
// before this level's name was appended.
struct WalkLevel {
  DirEntry entry;
  int first_result = -1;  // the find first of the level, taken by the first step
  bool started = false;
  size_t parent_length = 0;
  // A walk at a descriptor: the level's directory while it is held open (-1 while it is
  // not, or when it could not be entered), its identity, and its host name in the level
  // above.
  LevelFd dir_fd;
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;  // dev and ino were read
  std::string host_name;
};

struct Walk {
  std::string& dir;
  std::vector<WalkLevel> levels;
  // The errno of a failure of the host that cut a listing of the walk short (find.h), kept
  // from the first level that met one; 0 when none.
  int host_error = 0;
  // The listings take their attributes from the entry types (find_types_only): for a walk
  // whose rules read no more than the directory bit, and that confirms (walk_confirm) each
  // entry it acts on.
  bool types_only = false;
  // Started by walk_start_at: every level is reached from the descriptor above it.
  bool at_descriptors = false;
  // For a walk at a descriptor: each listing takes the entries made in its directory
  // while it runs from the host's notices (find_watch).
  bool watch = false;
  // The subdirectories the walk has entered, and what they cost their file system
  // (DirEntry::disk_size of each as the listing above met it).
  uint64_t dirs_entered = 0;
  uint64_t dirs_disk_size = 0;
};

// The path of an entry of a directory: the directory, a backslash and the name. A
// directory that ends in a separator already (a drive root, a tmpdir typed with a trailing
// backslash) gets no second one.
std::string entry_path(std::string_view dir, std::string_view name);

// Starts the walk at `root` (dir becomes root) with the listing of its every entry.
void walk_start(Walk& walk, std::string_view root);

// Starts the walk at the directory open at `root_fd` (which the caller keeps open), whose
// path is `root`: the walk reaches every level from descriptors, never through `dir`.
void walk_start_at(Walk& walk, std::string_view root, int root_fd);

// A walk that lists nothing: dir is `root` and the walk is done at once.
void walk_none(Walk& walk, std::string_view root);

// Goes into the subdirectory `name` of the current level: a new level with its listing.
void walk_enter(Walk& walk, std::string_view name);

// True when every level has been left.
bool walk_done(const Walk& walk);

// Steps the innermost level's listing: true with its next entry in walk_entry(), or false
// when the listing is over (or could not be started); the level is then still current,
// with `dir` naming it, until walk_leave.
bool walk_next(Walk& walk);

// The current entry after walk_next returned true.
const DirEntry& walk_entry(const Walk& walk);

// True when the innermost level's directory could not be listed at all (find.h's
// `unreadable`), after walk_next returned false.
bool walk_unlisted(const Walk& walk);

// Examines the current entry once more (find_confirm): false when it is gone.
bool walk_confirm(Walk& walk);

// Leaves the innermost level: `dir` names its parent again. A host failure that cut its
// listing short is noted in host_error. A walk at a descriptor that cannot find the level
// above again (it was moved away meanwhile) ends there: every level is left.
void walk_leave(Walk& walk);

// For a walk at a descriptor: the descriptor of the innermost level, or -1 when it has
// none (it could not be entered).
int walk_dir_fd(const Walk& walk);

// For a walk at a descriptor: removes the innermost level's directory from the level
// above, as remove_directory_at does (only when it is empty, and only when the name there
// is still that very directory); 0, or -1. The level stays current until walk_leave.
int walk_remove_level(Walk& walk);

// For a walk at a descriptor: true while `path` (the host path of the innermost level as
// a child program would be given it) still leads to the directory of that level. A path
// longer than the host accepts leads nowhere for a child either and counts as intact. A
// failure of the host that keeps the test from being made is noted in host_error.
bool walk_path_leads_here(Walk& walk, const std::string& path);

// True for "." and "..", the two entries of a listing that are no entries of the tree.
bool is_dot_entry(std::string_view name);

}  // namespace kelpo::platform
