/*
 * Appends tagged records to a growing shared memfd and publishes them through a length word at its
 * start. The writer calls create, attach, then intent for an entry, followed by made or abandon;
 * those two carry no name and so apply to the latest intent. read_back parses forwards into a
 * vector, while walk_back steps from the end by the trailers and hands entries to a callback. Both
 * need only the descriptor and go by the length word, so bytes past it do not exist for them.
 */
#include "dest/journal.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace kelpo::tools::unpack {

namespace {

// The memfd and its map grow a step at a time, up to a bound. A map of the whole bound from
// the start cost a quarter of a millisecond of every run (measured on a call of 2 ms).
constexpr std::size_t kReserve = std::size_t{1} << 30;
constexpr std::size_t kStep = std::size_t{1} << 16;
// The first 8 bytes hold the length of the whole records after them.
constexpr std::size_t kHeader = sizeof(std::uint64_t);

enum Tag : std::uint8_t { tag_intent = 'I', tag_made = 'M', tag_abandon = 'A' };

// Ends every record: the bytes of the record before it.
using Trailer = std::uint32_t;

struct MadeRecord {
  std::uint64_t dev;
  std::uint64_t ino;
};

// The atomic access needs 8-byte alignment, which offset 0 of a page-aligned map gives.
std::atomic_ref<std::uint64_t> length_word(unsigned char* map) {
  return std::atomic_ref<std::uint64_t>(*reinterpret_cast<std::uint64_t*>(map));
}

}  // namespace

bool Journal::create() {
  fd_ = ::memfd_create("kelpo-unpack-journal", MFD_CLOEXEC);
  return fd_ >= 0;
}

// The file is lengthened before it is mapped, since touching a page past its end raises SIGBUS.
// Fresh memfd bytes are zero, so the length word already reads as an empty journal.
bool Journal::attach() {
  if (fd_ < 0 || ::ftruncate(fd_, static_cast<off_t>(kStep)) != 0) return false;
  void* map = ::mmap(nullptr, kStep, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (map == MAP_FAILED) return false;
  map_ = static_cast<unsigned char*>(map);
  mapped_ = kStep;
  used_ = kHeader;
  return true;
}

// Copies bytes in without publishing them; the caller stores the length word once its record is
// whole.
bool Journal::append(const void* data, std::size_t len) {
  if (!map_) return false;
  if (used_ + len > mapped_) {
    // Rounds up to whole steps: used_ 65530 plus 10 bytes gives 131072.
    const std::size_t want = (used_ + len + kStep - 1) / kStep * kStep;
    if (want > kReserve || ::ftruncate(fd_, static_cast<off_t>(want)) != 0) return false;
    // The map may move, so no pointer into it may be kept across an append.
    void* map = ::mremap(map_, mapped_, want, MREMAP_MAYMOVE);
    if (map == MAP_FAILED) return false;
    map_ = static_cast<unsigned char*>(map);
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
  // Counts the record without the trailer itself: a 3-byte name gives 2 + 4 + 3 = 9, and the
  // record takes 13 bytes.
  const Trailer size = static_cast<Trailer>(sizeof head + sizeof len + rel.size());
  if (!append(head, sizeof head) || !append(&len, sizeof len) || !append(rel.data(), rel.size()) ||
      !append(&size, sizeof size)) {
    // Drops the pieces already copied. The length word was not touched, so readers never see them,
    // and the next record overwrites them.
    used_ = start;
    return;
  }
  // Release order keeps the record's bytes from becoming visible after the length that covers
  // them.
  length_word(map_).store(used_ - kHeader, std::memory_order_release);
}

void Journal::made(dev_t dev, ino_t ino) {
  if (!map_) return;
  const std::size_t start = used_;
  const std::uint8_t tag = tag_made;
  const MadeRecord r{static_cast<std::uint64_t>(dev), static_cast<std::uint64_t>(ino)};
  const Trailer size = 1 + sizeof r;
  if (!append(&tag, 1) || !append(&r, sizeof r) || !append(&size, sizeof size)) {
    used_ = start;
    return;
  }
  length_word(map_).store(used_ - kHeader, std::memory_order_release);
}

void Journal::abandon() {
  if (!map_) return;
  const std::size_t start = used_;
  const std::uint8_t tag = tag_abandon;
  const Trailer size = 1;
  if (!append(&tag, 1) || !append(&size, sizeof size)) {
    used_ = start;
    return;
  }
  length_word(map_).store(used_ - kHeader, std::memory_order_release);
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
      if (!take(&kind, 1) || !take(&len, sizeof len) || pos + len > data.size()) break;
      // The identity stays unknown unless a made record follows.
      out.push_back({data.substr(pos, len), static_cast<EntryKind>(kind), 0, 0, false});
      pos += len;
      last_confirmed = false;
      pos += sizeof(Trailer);
    } else if (tag == tag_made) {
      MadeRecord r{};
      if (!take(&r, sizeof r) || out.empty()) break;
      out.back().dev = static_cast<dev_t>(r.dev);
      out.back().ino = static_cast<ino_t>(r.ino);
      out.back().identity_known = true;
      last_confirmed = true;
      pos += sizeof(Trailer);
    } else if (tag == tag_abandon) {
      // Only an entry still waiting for its identity is dropped; a confirmed one stays.
      if (!last_confirmed && !out.empty()) out.pop_back();
      last_confirmed = true;
      pos += sizeof(Trailer);
    } else {
      break;
    }
  }
  return out;
}

void Journal::walk_back(int fd, void (*visit)(const JournalledEntry&, void*), void* context) {
  std::uint64_t length = 0;
  if (::pread(fd, &length, sizeof length, 0) != static_cast<ssize_t>(sizeof length)) return;
  auto read_at = [fd](void* into, std::size_t n, std::uint64_t at) {
    return ::pread(fd, into, n, static_cast<off_t>(at)) == static_cast<ssize_t>(n);
  };
  // What the records after the one at hand said of it.
  enum { none, made, abandoned } later = none;
  MadeRecord identity{};
  std::uint64_t end = kHeader + length;
  // The shortest record is a tag and its trailer, 5 bytes.
  while (end >= kHeader + sizeof(Trailer) + 1) {
    Trailer size = 0;
    if (!read_at(&size, sizeof size, end - sizeof size)) return;
    // Keeps start at or past the header. With end 21 and size 9, start is 8.
    if (size == 0 || size > end - sizeof size - kHeader) return;
    const std::uint64_t start = end - sizeof size - size;
    std::uint8_t tag = 0;
    if (!read_at(&tag, 1, start)) return;
    if (tag == tag_made) {
      if (size != 1 + sizeof identity || !read_at(&identity, sizeof identity, start + 1)) return;
      later = made;
    } else if (tag == tag_abandon) {
      later = abandoned;
    } else if (tag == tag_intent) {
      std::uint8_t kind = 0;
      std::uint32_t len = 0;
      if (size < 2 + sizeof len || !read_at(&kind, 1, start + 1) ||
          !read_at(&len, sizeof len, start + 2) || len != size - 2 - sizeof len)
        return;
      // Walking backwards meets made or abandon before its intent, so the entry's fate is already
      // known here.
      if (later != abandoned) {
        JournalledEntry e;
        e.kind = static_cast<EntryKind>(kind);
        e.identity_known = later == made;
        e.dev = later == made ? identity.dev : 0;
        e.ino = later == made ? identity.ino : 0;
        e.name_at = start + 2 + sizeof len;
        e.name_len = len;
        visit(e, context);
      }
      // Without this reset, an earlier intent would inherit this entry's fate.
      later = none;
    } else {
      return;
    }
    end = start;
  }
}

// Clearing map_ and fd_ makes a second call harmless and later records no-ops.
void Journal::close() {
  if (map_) ::munmap(map_, mapped_);
  map_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace kelpo::tools::unpack
