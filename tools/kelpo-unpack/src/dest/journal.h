// The record of what a run creates below DEST, kept where a supervising process can read it
// after the run was killed: a memfd that the reading process maps and appends to without a
// system call per entry. The reader may be killed at any instruction, so each entry is written
// twice: its name before it is made ("intent") and its identity right after ("made"); the
// length word that ends a record is stored last. Each record also ends in its own length, so
// that a signal handler can walk the records last first without allocating.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelpo::tools::unpack {

enum class EntryKind : std::uint8_t { file, dir, tree };

struct CreatedEntry {
  std::string rel;  // path below DEST, components joined by "/"
  EntryKind kind = EntryKind::file;
  dev_t dev = 0;
  ino_t ino = 0;
  // Only the name is known: the run ended between the intent and the identity. Such an entry
  // is removed only while it is empty and younger than the run.
  bool identity_known = true;
};

// One entry as walk_back finds it: its name stays in the memfd, at name_at.
struct JournalledEntry {
  EntryKind kind = EntryKind::file;
  bool identity_known = false;
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  std::uint64_t name_at = 0;  // offset of the name in the memfd
  std::uint32_t name_len = 0;
};

class Journal {
 public:
  // Makes the memfd; false when that fails (the run then goes on without a supervisor's
  // take-back).
  bool create();
  int fd() const { return fd_; }
  // In the reading process: maps the memfd for appending.
  bool attach();
  void intent(const std::string& rel, EntryKind kind);
  void made(dev_t dev, ino_t ino);
  // The name of the last intent was found taken: nothing was made.
  void abandon();
  // In the supervisor, after the reading process has ended: every entry, in creation order.
  static std::vector<CreatedEntry> read_back(int fd);
  // The same entries, last first, read with pread only: async-signal-safe, so a handler may
  // call it at any instruction of the run, a record half written included.
  static void walk_back(int fd, void (*visit)(const JournalledEntry&, void*), void* context);
  void close();

 private:
  bool append(const void* data, std::size_t len);
  int fd_ = -1;
  unsigned char* map_ = nullptr;
  std::size_t mapped_ = 0;  // bytes the memfd is long
  std::size_t used_ = 0;    // bytes of whole records
};

}  // namespace kelpo::tools::unpack
