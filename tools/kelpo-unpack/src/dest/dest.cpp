#include "dest/dest.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <cstring>

#include "safe_name.h"

namespace kelpo::tools::unpack {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The file system applies the umask; the owner's bits are kept out of it (in main), so what
// is made here can always be read, listed and removed by the scanner and by KELPO.
constexpr mode_t kDirMode = 0755;
constexpr mode_t kFileMode = 0644;

Failure dest_failure(const std::string& text) { return {ExitCode::cannot_write, text}; }

void intend(Dest& dest, const std::string& rel, EntryKind kind) {
  if (dest.journal) dest.journal->intent(rel, kind);
}

void abandon(Dest& dest) {
  if (dest.journal) dest.journal->abandon();
}

// `fd` is the new entry itself when known (-1: look it up by name).
void journal(Dest& dest, int dir_fd, const std::string& name, const std::string& rel,
             EntryKind kind, int fd = -1) {
  struct stat st {};
  const int r = fd >= 0 ? ::fstat(fd, &st) : ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  if (r != 0) st = {};
  dest.created.push_back({rel, kind, st.st_dev, st.st_ino, true});
  ++dest.entries_made;
  if (dest.journal) dest.journal->made(st.st_dev, st.st_ino);
}

// Walks to the parent of `rel` below DEST without following links; `leaf` receives the last
// component. Returns a descriptor the caller closes, or -1.
int open_parent(const Dest& dest, const std::string& rel, std::string& leaf) {
  int cur = ::dup(dest.fd);
  std::size_t start = 0;
  for (std::size_t slash; cur >= 0 && (slash = rel.find('/', start)) != std::string::npos;
       start = slash + 1) {
    const std::string part = rel.substr(start, slash - start);
    const int next = ::openat(cur, part.c_str(), kDirFlags);
    ::close(cur);
    cur = next;
  }
  leaf = rel.substr(start);
  return cur;
}

// Makes the directory `name` in dir_fd, or takes an existing real directory of that name, or
// else the first numbered name that is free or a real directory. Returns the name used.
std::optional<std::string> make_dir(Dest& dest, int dir_fd, const std::string& dir_rel,
                                    const std::string& name, Failure& failure) {
  const std::string base_rel = join_rel(dir_rel, name);
  unsigned& next = dest.next_number[base_rel];
  for (unsigned n = 0;; n = (n == 0 ? std::max(next, 1u) : n + 1)) {
    const std::string candidate = numbered_name(name, n);
    const std::string rel = join_rel(dir_rel, candidate);
    if (rel == dest.reserved) continue;
    if (dest.before_entry) {
      if (auto stop = dest.before_entry()) {
        failure = *stop;
        return std::nullopt;
      }
    }
    intend(dest, rel, EntryKind::dir);
    if (::mkdirat(dir_fd, candidate.c_str(), kDirMode) == 0) {
      journal(dest, dir_fd, candidate, rel, EntryKind::dir);
      return candidate;
    }
    abandon(dest);
    if (errno != EEXIST) {
      failure = write_failure(dest, rel, errno);
      return std::nullopt;
    }
    const int existing = ::openat(dir_fd, candidate.c_str(), kDirFlags);
    if (existing >= 0) {
      ::close(existing);
      return candidate;
    }
    if (errno != ENOTDIR && errno != ELOOP) {
      failure = write_failure(dest, rel, errno);
      return std::nullopt;
    }
    if (n != 0) next = n + 1;
  }
}

}  // namespace

std::string join_rel(const std::string& dir, const std::string& name) {
  return dir.empty() ? name : dir + "/" + name;
}

Failure write_failure(const Dest& dest, const std::string& rel, int error) {
  if (error == ENOSPC || error == EDQUOT)
    return dest_failure("DEST is full: " + dest.path + " (" + std::strerror(error) + ")");
  return dest_failure("cannot write " + printable(rel) + " in DEST " + dest.path + ": " +
                      std::strerror(error));
}

std::optional<Failure> open_dest(Dest& dest, const std::string& path) {
  dest.path = path;
  dest.started_sec = static_cast<std::int64_t>(std::time(nullptr)) - 1;
  dest.fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dest.fd < 0) {
    if (errno == ENOENT) return dest_failure("DEST does not exist: " + path);
    if (errno == ENOTDIR) return dest_failure("DEST is not a directory: " + path);
    return dest_failure("cannot open DEST " + path + ": " + std::strerror(errno));
  }
  struct statvfs vfs {};
  const bool known = ::fstatvfs(dest.fd, &vfs) == 0;
  const bool read_only = known && (vfs.f_flag & ST_RDONLY) != 0;
  if (known && vfs.f_frsize > 0) dest.block = vfs.f_frsize;
  if (read_only || ::faccessat(AT_FDCWD, path.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    close_dest(dest);
    return dest_failure("DEST is not writable: " + path);
  }
  return std::nullopt;
}

static void forget_dir_cache(Dest& dest) {
  if (dest.cached_fd >= 0) ::close(dest.cached_fd);
  dest.cached_fd = -1;
  dest.cached_key.clear();
  dest.cached_rel.clear();
}

void close_dest(Dest& dest) {
  forget_dir_cache(dest);
  if (dest.fd >= 0) ::close(dest.fd);
  dest.fd = -1;
}

int enter_dirs(Dest& dest, const std::vector<std::string>& dirs, std::string& rel,
               Failure& failure) {
  rel.clear();
  if (dirs.empty()) return dest.fd;
  std::string key;
  for (const std::string& part : dirs) key = join_rel(key, part);
  // Members of one directory mostly come one after another.
  if (dest.cached_fd >= 0 && key == dest.cached_key) {
    rel = dest.cached_rel;
    return dest.cached_fd;
  }
  int cur = dest.fd;
  key.clear();
  for (const std::string& part : dirs) {
    key = join_rel(key, part);
    auto known = dest.dir_paths.find(key);
    std::string used;
    if (known != dest.dir_paths.end()) {
      used = known->second;
    } else {
      const auto made = make_dir(dest, cur, rel, part, failure);
      if (!made) {
        if (cur != dest.fd) ::close(cur);
        return -1;
      }
      used = *made;
      dest.dir_paths.emplace(key, used);
    }
    rel = join_rel(rel, used);
    const int next = ::openat(cur, used.c_str(), kDirFlags);
    if (cur != dest.fd) ::close(cur);
    cur = next;
    if (cur < 0) {
      failure = write_failure(dest, rel, errno);
      return -1;
    }
  }
  forget_dir_cache(dest);
  dest.cached_fd = cur;
  dest.cached_key = key;
  dest.cached_rel = rel;
  return cur;
}

int create_file(Dest& dest, int dir_fd, const std::string& dir_rel, const std::string& name,
                std::string& rel, Failure& failure) {
  const std::string base_rel = join_rel(dir_rel, name);
  unsigned& next = dest.next_number[base_rel];
  for (unsigned n = 0;; n = (n == 0 ? std::max(next, 1u) : n + 1)) {
    const std::string candidate = numbered_name(name, n);
    rel = join_rel(dir_rel, candidate);
    if (dest.before_entry) {
      if (auto stop = dest.before_entry()) {
        failure = *stop;
        return -1;
      }
    }
    intend(dest, rel, EntryKind::file);
    const int fd = ::openat(dir_fd, candidate.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kFileMode);
    if (fd >= 0) {
      journal(dest, dir_fd, candidate, rel, EntryKind::file, fd);
      if (n != 0) next = n + 1;
      return fd;
    }
    abandon(dest);
    if (errno != EEXIST) {
      failure = write_failure(dest, rel, errno);
      return -1;
    }
  }
}

int open_created(const Dest& dest, const std::string& rel) {
  std::string leaf;
  const int dir = open_parent(dest, rel, leaf);
  if (dir < 0) return -1;
  const int fd = ::openat(dir, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  ::close(dir);
  return fd;
}

std::optional<std::string> make_private_dir(Dest& dest, Failure& failure) {
  for (unsigned attempt = 0;; ++attempt) {
    const std::string name = ".kelpo-unpack-" + std::to_string(::getpid()) + "-" +
                             std::to_string(attempt);
    intend(dest, name, EntryKind::tree);
    if (::mkdirat(dest.fd, name.c_str(), 0700) == 0) {
      // The umask may have taken bits the owner needs; group and others get none.
      ::fchmodat(dest.fd, name.c_str(), 0700, 0);
      journal(dest, dest.fd, name, name, EntryKind::tree);
      return name;
    }
    abandon(dest);
    if (errno != EEXIST || attempt > 1000) {
      failure = write_failure(dest, name, errno);
      return std::nullopt;
    }
  }
}

namespace {

// What the take-back needs while it walks the entries; all of it on the handler's stack. The
// names are in the journal's memfd (a handler's take-back, or a supervisor's), or in memory
// (the run's own, from Dest::created).
struct RawTakeBack {
  int journal_fd;     // -1: the name is at `names`
  const char* names;  // the name of the one entry being taken back, when not in the journal
  int dest_fd;
  std::int64_t started_sec;
};

// Reads `len` bytes of the name at offset `at` of where the names are.
bool read_name(const RawTakeBack& t, std::uint64_t at, char* to, std::uint32_t len) {
  if (t.journal_fd < 0) {
    std::memcpy(to, t.names + at, len);
    return true;
  }
  return ::pread(t.journal_fd, to, len, static_cast<off_t>(at)) == static_cast<ssize_t>(len);
}

// Walks to the parent of the name at [at, at + len) below dest_fd, without following links;
// its last component goes to `leaf`. -1 when a component cannot be walked, or is longer than
// any name a file system takes (then nothing was ever made under it).
int open_parent_raw(const RawTakeBack& t, std::uint64_t at, std::uint32_t len,
                    char (&leaf)[NAME_MAX + 1]) {
  int cur = ::fcntl(t.dest_fd, F_DUPFD_CLOEXEC, 0);
  std::uint32_t pos = 0;
  while (cur >= 0) {
    char part[NAME_MAX + 2];
    const std::uint32_t want = std::min<std::uint32_t>(len - pos, NAME_MAX + 1);
    if (!read_name(t, at + pos, part, want)) break;
    std::uint32_t n = 0;
    while (n < want && part[n] != '/') ++n;
    if (n == 0 || n > NAME_MAX) break;
    if (n == want && pos + n == len) {
      std::memcpy(leaf, part, n);
      leaf[n] = '\0';
      return cur;
    }
    if (n == want) break;
    part[n] = '\0';
    const int next = ::openat(cur, part, kDirFlags);
    ::close(cur);
    cur = next;
    pos += n + 1;
  }
  if (cur >= 0) ::close(cur);
  return -1;
}

// Whether the entry at `leaf` is still the one this run made. An entry of unknown identity
// (made or not in the instant the run was killed) is only an empty one the run could have
// made: a file of no byte younger than the run, or a directory, which is only ever removed
// by rmdir, which takes it only when empty.
bool still_ours_raw(const RawTakeBack& t, int dir, const char* leaf, const JournalledEntry& e) {
  struct stat st {};
  if (::fstatat(dir, leaf, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  const bool is_dir = e.kind != EntryKind::file;
  if (S_ISDIR(st.st_mode) != is_dir || (!is_dir && !S_ISREG(st.st_mode))) return false;
  if (e.identity_known)
    return static_cast<std::uint64_t>(st.st_dev) == e.dev &&
           static_cast<std::uint64_t>(st.st_ino) == e.ino;
  if (static_cast<std::int64_t>(st.st_ctim.tv_sec) < t.started_sec) return false;
  return is_dir || st.st_size == 0;
}

struct Dirent64 {
  std::uint64_t ino;
  std::int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

bool is_dot_or_dotdot(const char* n) {
  return n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'));
}

// Directories found that cannot be emptied (a name the file system refuses to remove): never
// entered again, so that the walk ends. Past this many the walk gives up.
constexpr int kMaxStuck = 64;

// Removes the directory `name` in `parent` and everything below it, never following a link
// and without allocating: one directory descriptor at a time, going down into a directory
// that is not empty and back up by "..", reading each directory again from its start until it
// is empty or holds only what cannot be removed.
void remove_tree_raw(int parent, const char* name) {
  int cur = ::openat(parent, name, kDirFlags);
  std::uint64_t stuck[kMaxStuck][2];
  int stuck_count = 0;
  unsigned long depth = 0;
  while (cur >= 0) {
    bool entered = false;
    bool left = false;
    ::lseek(cur, 0, SEEK_SET);
    alignas(8) char buf[4096];
    for (;;) {
      const long n = ::syscall(SYS_getdents64, cur, buf, sizeof buf);
      if (n <= 0) break;
      for (long off = 0; off < n && !entered;) {
        const auto* d = reinterpret_cast<const Dirent64*>(buf + off);
        off += d->reclen;
        if (is_dot_or_dotdot(d->name)) continue;
        struct stat st {};
        if (::fstatat(cur, d->name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
          if (::unlinkat(cur, d->name, 0) != 0) left = true;
          continue;
        }
        if (::unlinkat(cur, d->name, AT_REMOVEDIR) == 0) continue;
        bool known_stuck = false;
        for (int i = 0; i < stuck_count; ++i)
          known_stuck = known_stuck || (stuck[i][0] == static_cast<std::uint64_t>(st.st_dev) &&
                                        stuck[i][1] == static_cast<std::uint64_t>(st.st_ino));
        left = true;
        if (known_stuck) continue;
        // A directory an outside tool made without the owner's rights must still be emptied.
        ::fchmodat(cur, d->name, 0700, 0);
        const int sub = ::openat(cur, d->name, kDirFlags);
        if (sub < 0) continue;
        ::close(cur);
        cur = sub;
        ++depth;
        entered = true;
      }
      if (entered) break;
    }
    if (entered) continue;
    if (left) {
      struct stat st {};
      if (stuck_count == kMaxStuck || ::fstat(cur, &st) != 0) break;
      stuck[stuck_count][0] = static_cast<std::uint64_t>(st.st_dev);
      stuck[stuck_count][1] = static_cast<std::uint64_t>(st.st_ino);
      ++stuck_count;
    }
    if (depth == 0) break;
    const int up = ::openat(cur, "..", kDirFlags);
    ::close(cur);
    cur = up;
    --depth;
  }
  if (cur >= 0) ::close(cur);
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

void take_back_raw(const JournalledEntry& e, void* context) {
  const RawTakeBack& t = *static_cast<const RawTakeBack*>(context);
  char leaf[NAME_MAX + 1];
  const int dir = open_parent_raw(t, e.name_at, e.name_len, leaf);
  if (dir < 0) return;
  if (still_ours_raw(t, dir, leaf, e)) {
    if (e.kind == EntryKind::tree && e.identity_known)
      remove_tree_raw(dir, leaf);
    else
      ::unlinkat(dir, leaf, e.kind == EntryKind::file ? 0 : AT_REMOVEDIR);
  }
  ::close(dir);
}

}  // namespace

void remove_journalled(int journal_fd, int dest_fd, std::int64_t started_sec) {
  if (journal_fd < 0 || dest_fd < 0) return;
  RawTakeBack t{journal_fd, nullptr, dest_fd, started_sec};
  Journal::walk_back(journal_fd, take_back_raw, &t);
}

void remove_created_since(Dest& dest, std::size_t count) {
  while (dest.created.size() > count) {
    const CreatedEntry e = dest.created.back();
    dest.created.pop_back();
    RawTakeBack t{-1, e.rel.data(), dest.fd, dest.started_sec};
    JournalledEntry entry;
    entry.kind = e.kind;
    entry.identity_known = e.identity_known;
    entry.dev = static_cast<std::uint64_t>(e.dev);
    entry.ino = static_cast<std::uint64_t>(e.ino);
    entry.name_len = static_cast<std::uint32_t>(e.rel.size());
    take_back_raw(entry, &t);
  }
  // The names and numbers handed out may now be free again, or name nothing.
  dest.dir_paths.clear();
  forget_dir_cache(dest);
}

void remove_created(Dest& dest) { remove_created_since(dest, 0); }

void remove_tree_at(int dir_fd, const std::string& name) { remove_tree_raw(dir_fd, name.c_str()); }

}  // namespace kelpo::tools::unpack
