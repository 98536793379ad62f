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
// while a listing runs is still returned, and no name twice.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelpo::platform {

constexpr uint8_t attr_read_only = 0x01;
constexpr uint8_t attr_hidden = 0x02;
constexpr uint8_t attr_system = 0x04;
constexpr uint8_t attr_volume = 0x08;
constexpr uint8_t attr_directory = 0x10;
constexpr uint8_t attr_archive = 0x20;

// The DOS find record. Callers read only `attribute` and `name`; the rest is the search
// state kept between find first and find next.
struct DirEntry {
  uint8_t attribute = 0;
  std::string name;  // the entry's name in DOS form (host_name_to_dos)

  // Search state.
  std::string host_dir;             // host directory being listed
  std::string pattern;              // last component of the pattern, DOS form
  uint8_t mask = 0;
  bool wildcard = false;
  std::vector<std::string> pending;   // host names of the latest read, bytewise order
  size_t next = 0;                    // index into pending
  std::vector<std::string> returned;  // host names of the earlier reads, bytewise order
  int dots_left = 0;                 // "." and ".." still to return
  bool active = false;
  // The errno of a failure of the host itself (no memory, no descriptors, an I/O error) met
  // while listing: the listing is then incomplete, and a walk must not take what it did
  // not see for clean. A failure that is the entry's own nature (no permission, gone, not
  // a directory, a path too long, a link loop) is no such failure: the entry is not listed,
  // as DOS would not list it. 0 when none.
  int host_error = 0;
};

// Returns 0 and fills `entry` with the first match, or -1 when nothing matches. The pattern
// is a DOS path whose last component may hold "*" and "?"; "*.*" and "*" match every name.
// Mask 0 returns files only; mask 0x10 returns files and directories, "." and ".." of a
// subdirectory included. A new find first into the same record abandons its listing.
int find_first(std::string_view pattern, DirEntry& entry, uint8_t mask);

// Returns 0 and fills `entry` with the next match, or -1 when the listing is exhausted.
int find_next(DirEntry& entry);

// DOS wildcard match of one name against one pattern component, without regard to case.
bool dos_wildcard_match(std::string_view pattern, std::string_view name);

}  // namespace kelpo::platform
