// DOS find first / find next over a host directory.
//
// Attributes follow the DOS view of the host: a directory is exactly 0x10; a regular file
// is 0x20, plus 0x01 when its owner lacks write permission; a symbolic link is 0x20, a file
// whatever it points to, and is never followed; FIFOs, sockets and devices are system
// entries (0x04) and are never returned. No entry is hidden: a host name that begins with a
// dot is an ordinary entry.
//
// A listing of "DIR\*.*" returns ".", ".." (except in the root), then the names in bytewise
// order. It reads the directory once at find first; entries that disappear are skipped when
// reached. When it runs out it reads the directory again and goes on, in bytewise order,
// with the names not returned yet, until a read finds none: as on DOS, an entry created
// while a listing runs is still returned, and no name twice. (A listing with find_watch
// takes those names from the host's notices instead of reading the directory again.)
//
// A directory whose modification time has not moved since a read is not read again when its
// listing runs out: nothing was created in it meanwhile. The test is skipped (the directory
// is read again) when the read came so soon after that time that a change within the file
// system's timestamp granularity could have left it unmoved, as git treats racily clean
// index entries: within two seconds, or, on a local file system of nanosecond timestamps
// (ext4, xfs, btrfs, tmpfs) and a time that is not a whole second, within two ticks of the
// kernel's timestamp clock (at least 10 ms).
#pragma once

#include <sys/stat.h>
#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kelpo::platform {

constexpr uint8_t attr_read_only = 0x01;
constexpr uint8_t attr_hidden = 0x02;
constexpr uint8_t attr_system = 0x04;
constexpr uint8_t attr_volume = 0x08;
constexpr uint8_t attr_directory = 0x10;
constexpr uint8_t attr_archive = 0x20;

// A mask bit of this host, beside the DOS ones: the attributes come from the entry types
// of the directory read, without a stat per entry. A listing that asks for it gets no
// read-only bit, and an entry that vanished after the read is still returned: a walk whose
// rules act on an entry confirms it first (find_confirm), as a DOS listing would have
// skipped it.
constexpr uint8_t find_types_only = 0x80;

// A mask bit of this host, for a listing at a descriptor: the listing asks the host for a
// notice of each entry made in its directory from its first read on, and when it runs out
// it takes the names from those notices instead of reading the whole directory again. A
// walk that runs child programs which write into the directory being listed (the scan of
// the work directory) then pays for each new entry, not for the directory over again.
// Without notices (the host gives none, or lost some) the listing reads it again.
constexpr uint8_t find_watch = 0x40;

// An open directory descriptor that a listing keeps from its first read until it runs out,
// so that its entries are examined relative to it and it is read again without a new
// open. Move-only.
// A notice watch on the directory of a listing (find_watch): removed with the listing.
// Move-only.
struct DirWatch {
  DirWatch() = default;
  DirWatch(const DirWatch&) = delete;
  DirWatch& operator=(const DirWatch&) = delete;
  DirWatch(DirWatch&& other) noexcept;
  DirWatch& operator=(DirWatch&& other) noexcept;
  ~DirWatch();
  void release();

  int wd = -1;
};

struct HeldDir {
  HeldDir() = default;
  HeldDir(const HeldDir&) = delete;
  HeldDir& operator=(const HeldDir&) = delete;
  HeldDir(HeldDir&& other) noexcept;
  HeldDir& operator=(HeldDir&& other) noexcept;
  ~HeldDir();
  void release();

  int fd = -1;
};

// The DOS find record. Callers read only `attribute`, `name` and `size`; the rest is the
// search state kept between find first and find next.
struct DirEntry {
  uint8_t attribute = 0;
  std::string name;  // the entry's name in DOS form (host_name_to_dos)
  // The size in bytes of a file (of a link: the link itself), from the status the listing
  // reads for the attribute; 0 for a directory. A listing with find_types_only reads no
  // status: there it is 0 until find_confirm has examined the entry.
  uint64_t size = 0;
  // What the entry costs its file system, from the same status: a file (or link) its
  // allocated bytes, or its length when that is more (a sparse file, which the scanner
  // reads whole), rounded up to the block (st_blksize) and at least one block; any other
  // entry, a directory included, one block. 0 where `size` is.
  uint64_t disk_size = 0;

  // Search state.
  std::string host_dir;             // host directory being listed
  std::string pattern;              // last component of the pattern, DOS form
  uint8_t mask = 0;
  bool wildcard = false;
  std::vector<std::string> pending;   // host names of the latest read, bytewise order
  std::vector<unsigned char> pending_types;  // their d_type, index for index
  std::string current;                // host name of the entry last returned
  size_t next = 0;                    // index into pending
  std::unordered_set<std::string> returned;  // host names of the earlier reads
  int dots_left = 0;                 // "." and ".." still to return
  bool active = false;
  HeldDir held;                       // the directory, while a listing may still read it
  DirWatch watch;                     // find_watch: the notices of the directory
  // A listing at a descriptor (find_first_at): the directory listed, held open by the
  // caller, which sets it anew should it reopen the directory.
  bool at_listing = false;
  int at_fd = -1;
  struct timespec read_mtime = {};    // the directory's modification time at the last read
  bool read_racy = true;              // that time is too close to the read to be trusted
  // Whether the directory's file system stamps nanoseconds from this host's clock: -1 until
  // asked, then 0 or 1. Asked once per listing, which reads one directory throughout.
  int fine_timestamps = -1;
  // The errno of a failure of the host itself (no memory, no descriptors, an I/O error) met
  // while listing: the listing is then incomplete, and a walk must not take what it did
  // not see for clean. A failure that is the entry's own nature (no permission, gone, not
  // a directory, a path too long, a link loop) is no such failure: the entry is not listed,
  // as DOS would not list it. 0 when none.
  int host_error = 0;
  // The find first of a wildcard pattern could not read the directory at all, for any
  // reason (no permission, gone, the host): it found nothing because it saw nothing.
  bool unreadable = false;
};

// Returns 0 and fills `entry` with the first match, or -1 when nothing matches. The pattern
// is a DOS path whose last component may hold "*" and "?"; "*.*" and "*" match every name.
// Mask 0 returns files only; mask 0x10 returns files and directories, "." and ".." of a
// subdirectory included. A new find first into the same record abandons its listing.
int find_first(std::string_view pattern, DirEntry& entry, uint8_t mask);

// The listing of every entry ("*.*", "." and ".." first) of the directory open at
// `dir_fd`, which the caller keeps open while it uses the listing: entries are examined
// relative to it and never through a path, so that no link swapped in for a directory of
// the path above can lead the listing elsewhere, and a directory deeper than the host's
// longest path is listed too. The listing reads the directory through `dir_fd` itself,
// which must be open for reading: each read rewinds it to the start first, so a listing
// leaves it where any later listing at it may start again. Otherwise as find_first.
int find_first_at(int dir_fd, DirEntry& entry, uint8_t mask);

// As find_first_at, for a descriptor just opened and not read yet, whose status the caller
// has just read into `st`: the listing spares the host the rewind and a second status.
int find_first_at_opened(int dir_fd, const struct stat& st, DirEntry& entry, uint8_t mask);

// Returns 0 and fills `entry` with the next match, or -1 when the listing is exhausted.
int find_next(DirEntry& entry);

// Examines the entry last returned once more, as a listing without find_types_only does
// when it reaches an entry: true with its attribute filled in, or false when it is gone or
// is no longer an entry of the listing.
bool find_confirm(DirEntry& entry);

// DOS wildcard match of one name against one pattern component, without regard to case.
bool dos_wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace kelpo::platform
