// What 7z writes on its output, read one line at a time: the errors it reports while listing
// or extracting, and the listing (`7z l -slt`) of the archive's type, entries and declared
// sizes. 7z prints the archive's own names and numbers there, so every line is hostile text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelpo::tools::unpack {

// What 7z said about the archive, as far as it bears on the exit code.
struct Said {
  std::vector<std::string> errors;  // the first few, for the message
  bool encrypted = false;
  bool unsupported = false;
  bool damaged = false;
  std::vector<std::string> not_created;  // links and special files 7z itself refused to make
  // Files 7z could not write (a file or link took a directory's name, a name too long for the
  // host): they are taken out of the archive again, one name at a time.
  std::uint64_t unwritten = 0;
  // Links 7z would not make as they point outside; it leaves an empty file in their place.
  std::vector<std::string> dangerous_links;
  bool full = false;  // 7z found DEST's file system full
};

// Sorts one line of 7z's error output into `said`.
void hear(Said& said, std::string_view line);

// One entry of the listing, as 7z names it.
struct ListedEntry {
  std::string path;
  std::uint64_t size = 0;
  bool size_known = false;
  bool folder = false;
  bool regular = true;  // neither a folder nor a link, device, FIFO or socket
};

struct Listing {
  std::string type;
  std::uint64_t entries = 0;
  std::uint64_t declared = 0;  // sum of the sizes the archive declares
  bool in_entries = false;
  bool encrypted = false;
  std::vector<ListedEntry> members;  // in the archive's order, which 7z also extracts in
  std::uint64_t name_bytes = 0;      // of all members' paths, held against kMaxListedNames
  Said said;
};

// The names of a listing are kept (to see that every member reached DEST) up to this many
// bytes; a listing whose names take more (a few thousand names of 64K, packed small in a 7z
// header) is refused.
constexpr std::uint64_t kMaxListedNames = 64ull << 20;

// Takes in one line of `7z l -slt`.
void hear_listing_line(Listing& l, std::string_view line);

// Once the listing is whole: an entry of no size that others lie below is a directory, as
// the storages of a compound file (MSI, .doc) are listed without a folder mark.
void mark_unmarked_folders(Listing& l);

}  // namespace kelpo::tools::unpack
