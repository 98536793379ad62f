// Fuzzes kelpo-unpack's own reading of a zip's layout (end records, zip64, the central
// directory, local headers and the local entries the directory does not list) on arbitrary
// bytes. Each entry it reports must be a local header that lies whole inside the file, with
// the name it says that header holds, and none is reported twice.
//
// Input: the whole file. It is read once with no bound on the entries and once with a bound.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "zip_layout.h"

namespace {

using kelpo::tools::unpack::read_zip_layout;
using kelpo::tools::unpack::ZipEntryAt;
using kelpo::tools::unpack::ZipLayout;

constexpr std::uint64_t kBound = 3;

// The fuzz input as a file: a memory file that each run rewrites.
int input_file(std::string_view bytes) {
  static const int fd = [] {
    const int made = ::memfd_create("zip_layout_fuzz", MFD_CLOEXEC);
    if (made < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    return made;
  }();
  if (::ftruncate(fd, 0) != 0 ||
      ::pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
    std::perror("memfd");
    std::abort();
  }
  return fd;
}

std::uint64_t le16(std::string_view b, std::uint64_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<std::uint64_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}

// A local header whole inside the file at e.offset, and the name the entry carries is its own.
void check_local(std::string_view file, const ZipEntryAt& e) {
  FUZZ_REQUIRE(e.offset < file.size() && file.size() - e.offset >= 30);
  FUZZ_REQUIRE(file.substr(e.offset, 4) == std::string_view("PK\x03\x04", 4));
  const std::uint64_t n = le16(file, e.offset + 26), m = le16(file, e.offset + 28);
  FUZZ_REQUIRE(e.offset + 30 + n + m <= file.size());
  FUZZ_REQUIRE(e.local_name == file.substr(e.offset + 30, n));
}

void check_layout(std::string_view file, const ZipLayout& layout, std::uint64_t bound) {
  if (!layout.found) {
    FUZZ_REQUIRE(layout.listed.empty() && layout.unlisted.empty());
    return;
  }
  FUZZ_REQUIRE(layout.start <= layout.end && layout.end <= file.size());
  if (bound != 0) FUZZ_REQUIRE(layout.listed.size() <= bound && layout.unlisted.size() <= bound);
  std::set<std::pair<std::uint64_t, std::string>> listed;
  std::set<std::uint64_t> offsets;
  for (const ZipEntryAt& e : layout.listed) {
    check_local(file, e);
    FUZZ_REQUIRE(listed.emplace(e.offset, e.central_name).second);
    offsets.insert(e.offset);
  }
  for (const ZipEntryAt& e : layout.unlisted) {
    check_local(file, e);
    FUZZ_REQUIRE(e.central_name.empty());
    FUZZ_REQUIRE(offsets.insert(e.offset).second);
  }
}

bool same_entries(const std::vector<ZipEntryAt>& a, const std::vector<ZipEntryAt>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].offset != b[i].offset || a[i].central_name != b[i].central_name ||
        a[i].local_name != b[i].local_name)
      return false;
  return true;
}

bool same_layout(const ZipLayout& a, const ZipLayout& b) {
  return a.found == b.found && a.start == b.start && a.end == b.end &&
         same_entries(a.listed, b.listed) && same_entries(a.unlisted, b.unlisted);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file = kelpo::fuzz::as_bytes(data, size);
  const int fd = input_file(file);
  const ZipLayout whole = read_zip_layout(fd, size, 0);
  check_layout(file, whole, 0);
  check_layout(file, read_zip_layout(fd, size, kBound), kBound);
  // Read record by record, the file gives the same layout as read whole.
  FUZZ_REQUIRE(same_layout(whole, read_zip_layout(fd, size, 0, 0)));
  return 0;
}
