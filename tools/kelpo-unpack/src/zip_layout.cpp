#include "zip_layout.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>
#include <utility>

namespace kelpo::tools::unpack {

namespace {

constexpr std::uint64_t kMaxComment = 65535;
constexpr std::size_t kEocdSize = 22;
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kScanBlock = 64 * 1024;
constexpr std::uint64_t kMax = ~std::uint64_t{0};
constexpr std::uint64_t kDirectoryEncrypted = 1 << 13;  // a local header's flag

std::uint64_t le(const unsigned char* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The archive's bytes: the file itself, or all of it read into memory at once.
struct Source {
  int fd = -1;
  bool held = false;
  std::string whole;
};

Source source_of(int fd, std::uint64_t size, std::uint64_t whole_file_limit) {
  Source src;
  src.fd = fd;
  if (size > whole_file_limit) return src;
  src.whole.resize(static_cast<std::size_t>(size));
  src.held = ::pread(fd, src.whole.data(), src.whole.size(), 0) ==
             static_cast<ssize_t>(src.whole.size());
  if (!src.held) src.whole.clear();
  return src;
}

// As pread gives them: bytes past the end are not there, and a read of none always works.
bool read_at(const Source& src, std::uint64_t offset, void* buf, std::size_t len) {
  if (!src.held)
    return ::pread(src.fd, buf, len, static_cast<off_t>(offset)) == static_cast<ssize_t>(len);
  const std::uint64_t size = src.whole.size();
  if (len > (offset < size ? size - offset : 0)) return false;
  if (len != 0) std::memcpy(buf, src.whole.data() + offset, len);
  return true;
}

std::string bytes_at(const Source& src, std::uint64_t offset, std::size_t len) {
  std::string s(len, '\0');
  return read_at(src, offset, s.data(), len) ? s : std::string();
}

struct Eocd {
  std::uint64_t at = 0;  // where the directory ends (the record, or its zip64 form)
  std::uint64_t end = 0;  // where the plain record and its comment end
  std::uint64_t cd_offset = 0;
  std::uint64_t cd_size = 0;
};

bool find_eocd(const Source& src, std::uint64_t size, Eocd& e) {
  if (size < kEocdSize) return false;
  const std::uint64_t span = std::min<std::uint64_t>(size, kEocdSize + kMaxComment);
  const std::string tail = bytes_at(src, size - span, static_cast<std::size_t>(span));
  const std::size_t pos = tail.rfind(std::string_view("PK\x05\x06", 4));
  if (tail.empty() || pos == std::string::npos || pos + kEocdSize > tail.size()) return false;
  const auto* r = reinterpret_cast<const unsigned char*>(tail.data() + pos);
  e.at = size - span + pos;
  e.end = e.at + kEocdSize + le(r + 20, 2);
  e.cd_size = le(r + 12, 4);
  e.cd_offset = le(r + 16, 4);
  // zip64: a locator just before the record, and the zip64 end record (of its usual 56 bytes)
  // just before that, which holds the directory's place; the directory ends where it begins.
  // Both are found by their place, as the offset in the locator may not count a stub.
  unsigned char loc[20], z64[56];
  const std::uint64_t z64_at = e.at >= sizeof loc + sizeof z64 ? e.at - sizeof loc - sizeof z64 : 0;
  const bool zip64 = e.at >= sizeof loc + sizeof z64 &&
                     read_at(src, e.at - sizeof loc, loc, sizeof loc) &&
                     std::memcmp(loc, "PK\x06\x07", 4) == 0 && read_at(src, z64_at, z64, sizeof z64) &&
                     std::memcmp(z64, "PK\x06\x06", 4) == 0;
  if (!zip64) return e.cd_offset != 0xffffffff && e.cd_size != 0xffffffff;
  e.at = z64_at;
  e.cd_size = le(z64 + 40, 8);
  e.cd_offset = le(z64 + 48, 8);
  return true;
}

// The length of a self-extracting stub before the zip: the directory ends where the end
// record (or its zip64 form) begins, so it begins its size before that, and the zip begins
// the directory's offset before that. 0 when those do not fit into the file.
std::uint64_t stub_length(const Eocd& e) {
  if (e.cd_size > e.at || e.cd_offset > e.at - e.cd_size) return 0;
  return e.at - e.cd_size - e.cd_offset;
}

// The local header at `offset`: its name, and where the entry's data ends (by the sizes the
// local header gives, or `csize` when given; at most the largest offset, never wrapping
// round to one before the header).
bool read_local(const Source& src, std::uint64_t offset, std::uint64_t size, std::string& name,
                std::uint64_t& end, bool& directory_encrypted, std::uint64_t csize = kMax) {
  unsigned char h[kLocalSize];
  if (offset > size || size - offset < kLocalSize || !read_at(src, offset, h, sizeof h) ||
      std::memcmp(h, "PK\x03\x04", 4) != 0)
    return false;
  const std::uint64_t n = le(h + 26, 2), m = le(h + 28, 2);
  if (offset + kLocalSize + n + m > size) return false;
  name = bytes_at(src, offset + kLocalSize, static_cast<std::size_t>(n));
  if (le(h + 6, 2) & kDirectoryEncrypted) directory_encrypted = true;
  if (csize == kMax) csize = le(h + 18, 4);
  const std::uint64_t data_at = offset + kLocalSize + n + m;
  end = data_at + std::min(csize, kMax - data_at);
  return true;
}

// Offsets in the central directory are from the zip's start, which a self-extracting stub
// before it moves. An entry is listed once, and only when its local header is in the file.
void read_central(const Source& src, std::uint64_t size, const Eocd& e, std::uint64_t max_entries,
                  ZipLayout& out, std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges) {
  const std::uint64_t base = stub_length(e);
  // A directory that does not lie inside the file lists nothing (and is never allocated).
  if (e.cd_offset > size - base || e.cd_size > size - base - e.cd_offset) return;
  const std::string cd = bytes_at(src, base + e.cd_offset, static_cast<std::size_t>(e.cd_size));
  const auto* p = reinterpret_cast<const unsigned char*>(cd.data());
  std::set<std::pair<std::uint64_t, std::string>> seen;
  for (std::size_t i = 0; i + kCentralSize <= cd.size() && std::memcmp(p + i, "PK\x01\x02", 4) == 0;) {
    if (max_entries != 0 && out.listed.size() >= max_entries) break;
    const std::size_t n = le(p + i + 28, 2), m = le(p + i + 30, 2), k = le(p + i + 32, 2);
    const std::size_t name_at = i + kCentralSize, extra_end = name_at + n + m;
    if (extra_end > cd.size()) break;
    std::uint64_t csize = le(p + i + 20, 4), offset = le(p + i + 42, 4);
    // zip64 extra field: the sizes and the offset that did not fit, in this order; only as
    // far as both the field and the entry's extra data hold them.
    for (std::size_t x = name_at + n; x + 4 <= extra_end;) {
      const std::size_t id = le(p + x, 2), len = le(p + x + 2, 2);
      const std::size_t field_end = std::min(x + 4 + len, extra_end);
      std::size_t v = x + 4;
      if (id == 1) {
        if (le(p + i + 24, 4) == 0xffffffff) v += 8;
        if (csize == 0xffffffff && v + 8 <= field_end) csize = le(p + v, 8), v += 8;
        if (offset == 0xffffffff && v + 8 <= field_end) offset = le(p + v, 8);
      }
      x += 4 + len;
    }
    i += kCentralSize + n + m + k;
    if (offset > size - base) continue;
    ZipEntryAt entry{base + offset, std::string(cd.data() + name_at, n), {}};
    std::uint64_t end = 0;
    if (!read_local(src, entry.offset, size, entry.local_name, end, out.directory_encrypted, csize))
      continue;
    if (!seen.emplace(entry.offset, entry.central_name).second) continue;
    ranges.emplace_back(entry.offset, end);
    out.listed.push_back(std::move(entry));
  }
}

// Local headers in the gaps between the listed entries, before the central directory.
void find_unlisted(const Source& src, std::uint64_t size, std::uint64_t cd_start, std::uint64_t max_entries,
                   std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges, ZipLayout& out) {
  std::sort(ranges.begin(), ranges.end());
  ranges.emplace_back(cd_start, cd_start);
  std::uint64_t at = 0;
  for (const auto& [start, end] : ranges) {
    const std::uint64_t stop = std::min(start, cd_start);
    while (at < stop && stop - at >= 4) {
      const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(kScanBlock, stop - at));
      const std::string block = bytes_at(src, at, len);
      if (block.empty()) break;
      const std::size_t hit = block.find(std::string_view("PK\x03\x04", 4));
      if (hit == std::string::npos) {
        at += len > 3 ? len - 3 : len;
        continue;
      }
      ZipEntryAt entry{at + hit, {}, {}};
      std::uint64_t entry_end = 0;
      at = entry.offset + 4;
      if (!read_local(src, entry.offset, size, entry.local_name, entry_end,
                      out.directory_encrypted))
        continue;
      if (max_entries != 0 && out.unlisted.size() >= max_entries) return;
      out.unlisted.push_back(entry);
      at = std::max(entry_end, at);
    }
    at = std::max(at, end);
  }
}

}  // namespace

ZipLayout read_zip_layout(int fd, std::uint64_t size, std::uint64_t max_entries) {
  return read_zip_layout(fd, size, max_entries, kZipWholeFileLimit);
}

ZipLayout read_zip_layout(int fd, std::uint64_t size, std::uint64_t max_entries,
                          std::uint64_t whole_file_limit) {
  ZipLayout out;
  const Source src = source_of(fd, size, whole_file_limit);
  Eocd e;
  if (!find_eocd(src, size, e)) return out;
  out.found = true;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  read_central(src, size, e, max_entries, out, ranges);
  const std::uint64_t base = stub_length(e);
  out.start = base;
  out.end = std::min(e.end, size);
  const std::uint64_t cd_start = e.cd_offset > size - base ? size : base + e.cd_offset;
  find_unlisted(src, size, cd_start, max_entries, std::move(ranges), out);
  return out;
}

}  // namespace kelpo::tools::unpack
