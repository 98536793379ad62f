/*
 * Keeps a log of created entries in a memfd, so that they can be listed from the descriptor alone.
 * intent() records a path and kind; made() then adds the device and inode, or abandon() withdraws
 * it. Both apply to the latest intent, so the order of calls matters. Records go through a shared
 * mapping and count only once the length word covers them, which is as far as read_back() parses.
 * Without a successful create() and attach(), the recording methods do nothing.
 */
#include "journal.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace kelpo::tools::unpack {

namespace {

// Address space reserved for the map; the memfd grows into it a step at a time.
constexpr std::size_t kReserve = std::size_t{1} << 30;
constexpr std::size_t kStep = std::size_t{1} << 20;
// The first 8 bytes hold the length of the whole records after them.
constexpr std::size_t kHeader = sizeof(std::uint64_t);

enum Tag : std::uint8_t { tag_intent = 'I', tag_made = 'M', tag_abandon = 'A' };

struct MadeRecord {
  std::uint64_t dev;
  std::uint64_t ino;
};

std::atomic_ref<std::uint64_t> length_word(unsigned char* map) {
  return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(map));
}

}  // namespace

bool Journal::create() {
  fd_ = ::memfd_create("kelpo-unpack-journal", MFD_CLOEXEC);
  return fd_ >= 0;
}

// Maps the full reserve at once, so the map's address stays the same while the file grows. Pages
// past the file's end must not be touched, hence mapped_, which follows the file's size.
bool Journal::attach() {
  if (fd_ < 0 || ::ftruncate(fd_, static_cast<off_t>(kStep)) != 0) return false;
  void* map = ::mmap(nullptr, kReserve, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (map == MAP_FAILED) return false;
  map_ = static_cast<unsigned char*>(map);
  mapped_ = kStep;
  used_ = kHeader;
  return true;
}

// Grows the file before copying. With used_ at 1048570 and 17 bytes to add, the end 1048587 rounds
// up to two steps, 2097152.
bool Journal::append(const void* data, std::size_t len) {
  if (!map_) return false;
  if (used_ + len > mapped_) {
    const std::size_t want = (used_ + len + kStep - 1) / kStep * kStep;
    if (want > kReserve || ::ftruncate(fd_, static_cast<off_t>(want)) != 0) return false;
    mapped_ = want;
  }
  std::memcpy(map_ + used_, data, len);
  used_ += len;
  return true;
}

void Journal::intent(const std::string& rel, EntryKind kind) {
  if (!map_) return;
  const std::size_t start = used_;
  const std::uint8_t head[2] = {tag_intent, static_cast<std::uint8_t>(kind)};
  const std::uint32_t len = static_cast<std::uint32_t>(rel.size());
  if (!append(head, sizeof head) || !append(&len, sizeof len) || !append(rel.data(), rel.size())) {
    // Drops the pieces already copied, so the next record starts at a record boundary.
    used_ = start;
    return;
  }
  // Stored last, with release order, so the length covers only bytes already in place. A first
  // intent for "a/b" takes 2 + 4 + 3 = 9 bytes, and the word becomes 9.
  length_word(map_).store(used_ - kHeader, std::memory_order_release);
}

void Journal::made(dev_t dev, ino_t ino) {
  if (!map_) return;
  const std::size_t start = used_;
  const std::uint8_t tag = tag_made;
  const MadeRecord r{static_cast<std::uint64_t>(dev), static_cast<std::uint64_t>(ino)};
  if (!append(&tag, 1) || !append(&r, sizeof r)) {
    used_ = start;
    return;
  }
  length_word(map_).store(used_ - kHeader, std::memory_order_release);
}

void Journal::abandon() {
  if (!map_) return;
  const std::uint8_t tag = tag_abandon;
  if (append(&tag, 1)) length_word(map_).store(used_ - kHeader, std::memory_order_release);
}

std::vector<CreatedEntry> Journal::read_back(int fd) {
  std::vector<CreatedEntry> out;
  std::uint64_t length = 0;
  if (::pread(fd, &length, sizeof length, 0) != static_cast<ssize_t>(sizeof length)) return out;
  std::string data(length, '\0');
  if (length != 0 && ::pread(fd, data.data(), length, kHeader) != static_cast<ssize_t>(length))
    return out;
  std::size_t pos = 0;
  auto take = [&](void* into, std::size_t n) {
    if (pos + n > data.size()) return false;
    std::memcpy(into, data.data() + pos, n);
    pos += n;
    return true;
  };
  bool last_confirmed = true;
  while (pos < data.size()) {
    std::uint8_t tag = 0;
    if (!take(&tag, 1)) break;
    if (tag == tag_intent) {
      std::uint8_t kind = 0;
      std::uint32_t len = 0;
      // A record cut short ends the parsing; the entries read before it are kept.
      if (!take(&kind, 1) || !take(&len, sizeof len) || pos + len > data.size()) break;
      out.push_back({data.substr(pos, len), static_cast<EntryKind>(kind), 0, 0, false});
      pos += len;
      last_confirmed = false;
    } else if (tag == tag_made) {
      MadeRecord r{};
      if (!take(&r, sizeof r) || out.empty()) break;
      out.back().dev = static_cast<dev_t>(r.dev);
      out.back().ino = static_cast<ino_t>(r.ino);
      out.back().identity_known = true;
      last_confirmed = true;
    } else if (tag == tag_abandon) {
      // Only an unconfirmed intent is withdrawn; an entry whose identity is known stays.
      if (!last_confirmed && !out.empty()) out.pop_back();
      last_confirmed = true;
    } else {
      break;
    }
  }
  return out;
}

void Journal::close() {
  if (map_) ::munmap(map_, kReserve);
  map_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace kelpo::tools::unpack
