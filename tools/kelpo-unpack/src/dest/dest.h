// Writing below DEST without ever following a link. DEST is opened once; every directory and
// file below it is made with mkdirat/openat relative to its parent's descriptor, files with
// O_CREAT | O_EXCL | O_NOFOLLOW, so nothing that exists (a file, a link planted by an earlier
// archive, a name the archive repeats) is opened for writing or written through. What this run
// creates is journalled so that a failed run can take exactly that away again.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "exit_code.h"
#include "dest/journal.h"

namespace kelpo::tools::unpack {

struct Dest {
  std::string path;  // as given, for messages
  int fd = -1;
  std::vector<CreatedEntry> created;  // in creation order
  // Archive-side directory path (safe components joined by "/") -> the path used below DEST,
  // which differs when the name was taken by something that is no directory.
  std::map<std::string, std::string> dir_paths;
  // The directory entered last: its archive-side path, its path below DEST, its descriptor.
  std::string cached_key;
  std::string cached_rel;
  int cached_fd = -1;
  // Next number to try for a taken name, by its path below DEST.
  std::map<std::string, unsigned> next_number;
  // A name at the top of DEST that members never take: the outside extractor's private
  // directory while it exists.
  std::string reserved;
  // Where a supervising process can read the journal back when this run is killed; may be null.
  Journal* journal = nullptr;
  // When the run began: an entry whose identity was never journalled is removed only when it
  // is younger than that.
  std::int64_t started_sec = 0;
  // The block of DEST's file system (f_frsize), read when DEST is opened.
  std::uint64_t block = 4096;
  // The directories and files made below DEST so far, whether or not taken back since.
  std::uint64_t entries_made = 0;
  // Asked before every directory or file is made below DEST: a failure, and nothing is made.
  std::function<std::optional<Failure>()> before_entry;
};

// Opens DEST; a failure (missing, not a directory, not writable, read-only) has exit code 5.
std::optional<Failure> open_dest(Dest& dest, const std::string& path);
void close_dest(Dest& dest);

// A descriptor of the directory for the archive-side components `dirs`, made where missing;
// `rel` receives its path below DEST ("" for DEST itself). -1 on failure. The descriptor
// belongs to `dest` (DEST's own, or the one of the directory entered last): not closed by the
// caller, valid until the next call.
int enter_dirs(Dest& dest, const std::vector<std::string>& dirs, std::string& rel,
               Failure& failure);

// Creates a new file `name` in the directory `dir_fd` (path `dir_rel` below DEST), under a
// numbered name when `name` is taken. Returns the descriptor, or -1 on failure.
int create_file(Dest& dest, int dir_fd, const std::string& dir_rel, const std::string& name,
                std::string& rel, Failure& failure);

// Makes a fresh, private (0700) directory at the top of DEST for an outside extractor and
// returns its name; it is journalled as a tree, so every take-back removes all of it.
std::optional<std::string> make_private_dir(Dest& dest, Failure& failure);

// Removes the directory `name` in dir_fd and everything below it, never following a link,
// by the take-back's own walk.
void remove_tree_at(int dir_fd, const std::string& name);

// Opens a file this run created, for reading (to copy a hard link's content).
int open_created(const Dest& dest, const std::string& rel);

// The take-back: removes every entry of the journal, last first. An entry is removed only
// while the name still holds the very inode this run created; a directory only when it is
// empty again. The three functions below are one take-back, the async-signal-safe one, on
// the entries in memory or in the memfd.
void remove_created(Dest& dest);

// The same as remove_created, for the entries of the journal in the memfd `journal_fd`, below
// the DEST opened as `dest_fd`, with the same checks. Async-signal-safe (no allocation, no
// lock, system calls on descriptors only), for the handlers that end a run at any instruction.
void remove_journalled(int journal_fd, int dest_fd, std::int64_t started_sec);

// The same for the entries made after the first `count`: a part of the run that is given up.
void remove_created_since(Dest& dest, std::size_t count);

// Joins a path below DEST and one more component.
std::string join_rel(const std::string& dir, const std::string& name);

// The message for an error of the file system while writing `rel` below DEST.
Failure write_failure(const Dest& dest, const std::string& rel, int error);

}  // namespace kelpo::tools::unpack
