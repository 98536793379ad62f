// DOS file and directory services on the host, for the entries of a directory held open.
//
// Everything below the work directory is reached from a descriptor of the directory that
// holds it, never through a path: an entry is examined without following a link, and a
// link swapped in at any moment is deleted as a link and never followed. `name` is one
// host name (no "/").
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string_view>

namespace kelpo::platform {

// 0, or -1 unless the directory `name` is empty (every entry counts) and is not the
// current directory. A symbolic link is never removed by this call.
int remove_directory_at(int dir_fd, std::string_view name);

// 0, or -1 when the entry cannot be deleted. As on DOS it fails for a directory and for a
// read-only file (owner write bit clear). A symbolic link is deleted as a link, never
// followed.
int delete_file_at(int dir_fd, std::string_view name);

// Clears the read-only state (gives the owner write permission), keeping every other mode
// bit; 0, or -1 when the entry cannot be reached. A symbolic link is never followed: the
// call leaves it and what it points to unchanged and returns 0.
int set_write_permission_at(int dir_fd, std::string_view name);

// True when the entry is a symbolic link itself (never followed); false for anything else
// and for a name that names nothing.
bool is_symbolic_link_at(int dir_fd, std::string_view name);

// What tells a file from another one put under its name since: the device, the inode and
// the size of the entry itself (a link is not followed). The times are left out, so that
// an archive that holds itself, written over in place, is not taken for a new file.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  bool operator==(const FileStamp& other) const {
    return dev == other.dev && ino == other.ino && size == other.size;
  }
};

// The stamp of the entry, or nothing when the name names nothing.
std::optional<FileStamp> file_stamp_at(int dir_fd, std::string_view name);

// The counters of the file system that holds the directory open at `dir_fd`: its free
// blocks in bytes, its free inodes (0 on a file system that keeps no count of them), and
// its block. Nothing when the host cannot tell.
struct FsCounters {
  uint64_t free_bytes = 0;
  uint64_t free_inodes = 0;
  bool counts_inodes = false;
  uint64_t block = 0;
  // Its size and inodes, and what of them an unprivileged user may still take.
  uint64_t size_bytes = 0;
  uint64_t inodes = 0;
  uint64_t avail_bytes = 0;
};

// True while the file system keeps its reserve free: a tenth of its blocks (at most 128
// MiB) and a tenth of its inodes, twice what kelpo-unpack keeps by default, so that the
// next unpacker still has room before its own floor. A file system that tells nothing
// keeps it.
bool fs_reserve_kept(const FsCounters& c);
std::optional<FsCounters> fs_counters_at(int dir_fd);

// What the file system paid between two readings of its counters, as a budget counts it:
// the blocks taken, and no less than one block for each inode taken. Never below 0.
uint64_t fs_cost_between(const FsCounters& before, const FsCounters& after);
uint64_t fs_inodes_between(const FsCounters& before, const FsCounters& after);
// What copy_file_at did.
enum class CopyResult {
  copied,
  name_taken,   // an entry of that name exists already (it is left as it is)
  too_large,    // the source holds more than max_bytes; nothing was made
  not_a_file,   // the source cannot be opened for reading, or is no regular file
  failed,       // the copy could not be made; nothing is left of it
};

// Copies the regular file at the host path `source` (read only, as a child program given
// that path would read it, links followed) into the directory held at `dir_fd` as the new
// entry `name`, of mode 0600. The entry is made by the call itself and never over an
// existing one, so a link at that name is never followed; the copy is never a hard link,
// since whoever reads the copy may change or delete it, and the source must stay as it is.
// The blocks are shared where the file system allows (a reflink, or copy_file_range,
// which may share them as well), else copied by read and write. A source that is
// not a regular file (a FIFO, a device) is opened without waiting and not read. A copy that
// fails part-way, or that has grown past max_bytes meanwhile, is removed again.
CopyResult copy_file_at(std::string_view source, int dir_fd, std::string_view name,
                        uint64_t max_bytes);

// Drive numbers count from 0 = A. The current drive is always C: (2).
int get_current_drive();
// Setting any drive changes nothing, so a drive other than C: "does not exist".
void set_current_drive(int drive);

}  // namespace kelpo::platform
