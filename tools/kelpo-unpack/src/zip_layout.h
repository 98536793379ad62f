// Where a zip's entries lie, read from its central directory and its local headers, as unzip
// and 7z see them: the unpacker extracts what a common unpacker would extract, so that the
// scanner sees it, whatever libarchive made of the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelpo::tools::unpack {

struct ZipEntryAt {
  std::uint64_t offset = 0;   // of its local header
  std::string central_name;   // empty for an entry the central directory does not list
  std::string local_name;
};

struct ZipLayout {
  bool found = false;                  // an end of central directory record was found
  std::uint64_t start = 0;             // where the zip begins (after a stub) ...
  std::uint64_t end = 0;               // ... and ends (its end record and comment)
  // In central directory order, each entry once; an entry whose local header is not in the
  // file is left out, as there is nothing to read for it.
  std::vector<ZipEntryAt> listed;
  std::vector<ZipEntryAt> unlisted;    // local headers outside every listed entry
  // A local header says that the central directory is encrypted (general purpose flag bit
  // 13: the header's values are masked), so the directory lists nothing that can be read.
  bool directory_encrypted = false;
};

// Reads the layout of the zip in fd (size bytes). Holds at most max_entries entries of each
// kind (0: no bound), so a hostile directory cannot make it grow without end.
ZipLayout read_zip_layout(int fd, std::uint64_t size, std::uint64_t max_entries);

// A zip up to this size is read once, whole, and its records are taken from memory: the
// layout reads two records of every entry, each a system call of its own otherwise.
inline constexpr std::uint64_t kZipWholeFileLimit = 1024 * 1024;

// The same, with the size up to which the file is read whole (0: always record by record).
ZipLayout read_zip_layout(int fd, std::uint64_t size, std::uint64_t max_entries,
                          std::uint64_t whole_file_limit);

}  // namespace kelpo::tools::unpack
