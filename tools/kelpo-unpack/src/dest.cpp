/*
 * Creates directories and files below one opened directory, DEST, and can take them away again.
 * open_dest comes first; enter_dirs then turns an archive's directory path into a descriptor, and
 * create_file makes a file relative to it, so paths are walked one component at a time without
 * following links. Each entry made is announced to the optional journal beforehand and recorded
 * with its device and inode in dest.created afterwards. The remove functions go through that list
 * backwards and compare these identities before deleting. Directories that already existed are
 * used but not recorded, so a take-back leaves them alone.
 */
#include "dest.h"

#include <dirent.h>
#include <fcntl.h>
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

// O_NOFOLLOW together with O_DIRECTORY makes the open fail on a symbolic link, even one that
// points to a directory. Every walk below DEST relies on this to stay below it.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// The file system applies the umask; the owner's bits are kept out of it (in main), so what
// is made here can always be read, listed and removed by the scanner and by KELPO.
constexpr mode_t kDirMode = 0755;
constexpr mode_t kFileMode = 0644;

Failure dest_failure(const std::string& text) { return {ExitCode::cannot_write, text}; }

// Must come before the system call that makes the entry: a run killed between the two then still
// leaves the name in the journal. Each intent is followed by journal() on success or abandon() on
// failure.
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
  // A new file is examined through its own descriptor, which a rename cannot redirect; a directory
  // has no descriptor yet and is looked up by name.
  const int r = fd >= 0 ? ::fstat(fd, &st) : ::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  if (r != 0) st = {};
  dest.created.push_back({rel, kind, st.st_dev, st.st_ino, true});
  if (dest.journal) dest.journal->made(st.st_dev, st.st_ino);
}

// Uses the change time because, unlike the modification time, a program cannot set it to a chosen
// value with utimensat.
bool younger_than_run(const Dest& dest, const struct stat& st) {
  return static_cast<std::int64_t>(st.st_ctim.tv_sec) >= dest.started_sec;
}

// A directory that cannot be opened counts as not empty, so it is kept. Once fdopendir succeeds
// the stream owns the descriptor and closedir closes it; only the failure path closes it by hand.
bool is_empty_dir(int dir_fd, const std::string& name) {
  const int fd = ::openat(dir_fd, name.c_str(), kDirFlags);
  if (fd < 0) return false;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return false;
  }
  bool empty = true;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  return empty;
}

// Whether the entry at `leaf` is still the one this run made.
bool still_ours(const Dest& dest, int dir, const std::string& leaf, const CreatedEntry& e) {
  struct stat st {};
  if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  const bool is_dir = e.kind != EntryKind::file;
  // A directory or a tree must still be a directory and a file still a regular file, so a link put
  // in its place is left alone.
  if (S_ISDIR(st.st_mode) != is_dir || (!is_dir && !S_ISREG(st.st_mode))) return false;
  if (e.identity_known) return st.st_dev == e.dev && st.st_ino == e.ino;
  // Made or not in the instant the run was killed: only an empty entry the run could have made.
  if (!younger_than_run(dest, st)) return false;
  return is_dir ? is_empty_dir(dir, leaf) : st.st_size == 0;
}

// Walks to the parent of `rel` below DEST without following links; `leaf` receives the last
// component. Returns a descriptor the caller closes, or -1.
int open_parent(const Dest& dest, const std::string& rel, std::string& leaf) {
  // Works on a duplicate because the loop closes each descriptor it leaves, and DEST's own must
  // stay open. For "a/b/c.txt" it opens a, then b inside it, and leaves "c.txt" in `leaf`; without
  // a slash the duplicate itself is returned.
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
  // The plain name is tried first, then numbering goes on from the stored number, or from 1 if
  // there is none. With 4 stored, the order is 0, 4, 5 and so on, which spares trying 1 to 3
  // again.
  for (unsigned n = 0;; n = (n == 0 ? std::max(next, 1u) : n + 1)) {
    const std::string candidate = numbered_name(name, n);
    const std::string rel = join_rel(dir_rel, candidate);
    // Without this skip the existing private directory would be taken over below like any other
    // directory, and members would land in it.
    if (rel == dest.reserved) continue;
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
    // The name exists, but mkdirat does not say as what. A real directory opens and is shared; a
    // file or a link gives ENOTDIR or ELOOP and moves on to the next number; any other error ends
    // the attempt.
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
  // One second earlier than the clock, so that an entry stamped just before the reading still
  // counts: a start at 1000 is stored as 999, and a change time of 999 passes.
  dest.started_sec = static_cast<std::int64_t>(std::time(nullptr)) - 1;
  // O_NOFOLLOW is absent here: DEST itself may be given through a link, unlike anything below it.
  dest.fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dest.fd < 0) {
    if (errno == ENOENT) return dest_failure("DEST does not exist: " + path);
    if (errno == ENOTDIR) return dest_failure("DEST is not a directory: " + path);
    return dest_failure("cannot open DEST " + path + ": " + std::strerror(errno));
  }
  struct statvfs vfs {};
  const bool read_only = ::fstatvfs(dest.fd, &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0;
  // Creating entries needs both write and search permission, and AT_EACCESS tests them for the
  // effective user, the one the later calls run as.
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

// Keeps two paths side by side: `key` is the archive's spelling, `rel` the names really used below
// DEST. They part when a component was taken by a non-directory and got a number; dir_paths
// remembers that choice, so later members of the same directory follow it.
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
        // The walk owns the descriptors it opened, but not DEST's, which has to outlive it.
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
  // The old cached descriptor is closed only now that the whole walk has succeeded; a failed walk
  // leaves the earlier cache usable.
  forget_dir_cache(dest);
  dest.cached_fd = cur;
  dest.cached_key = key;
  dest.cached_rel = rel;
  return cur;
}

// O_EXCL makes the call fail with EEXIST on any existing name, links included, so an existing file
// is never opened or truncated. If "a" is taken and number 1 is free, 1 is used and 2 is stored;
// the next "a" tries the plain name, then 2. `rel` receives the name used, and the caller closes
// the descriptor.
int create_file(Dest& dest, int dir_fd, const std::string& dir_rel, const std::string& name,
                std::string& rel, Failure& failure) {
  const std::string base_rel = join_rel(dir_rel, name);
  unsigned& next = dest.next_number[base_rel];
  for (unsigned n = 0;; n = (n == 0 ? std::max(next, 1u) : n + 1)) {
    const std::string candidate = numbered_name(name, n);
    rel = join_rel(dir_rel, candidate);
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

// `count` is a size of dest.created noted earlier: with 5 entries and a count of 3, the fifth goes
// first, then the fourth. Going backwards empties a directory before its own turn, as rmdir
// refuses one with content. An entry that cannot be removed is dropped from the list and not tried
// again.
void remove_created_since(Dest& dest, std::size_t count) {
  while (dest.created.size() > count) {
    const CreatedEntry e = dest.created.back();
    dest.created.pop_back();
    std::string leaf;
    const int dir = open_parent(dest, e.rel, leaf);
    if (dir < 0) continue;
    if (still_ours(dest, dir, leaf, e)) {
      if (e.kind == EntryKind::tree)
        remove_tree_at(dir, leaf);
      else
        ::unlinkat(dir, leaf.c_str(), e.kind == EntryKind::dir ? AT_REMOVEDIR : 0);
    }
    ::close(dir);
  }
  // The names and numbers handed out may now be free again, or name nothing.
  dest.dir_paths.clear();
  // The cached descriptor may refer to a directory just removed, in which nothing can be created
  // any more.
  forget_dir_cache(dest);
}

void remove_created(Dest& dest) { remove_created_since(dest, 0); }

// Links inside the tree are unlinked themselves, as AT_SYMLINK_NOFOLLOW reports them as
// non-directories. Errors are passed over, and the final rmdir then leaves a directory that still
// has content.
void remove_tree_at(int dir_fd, const std::string& name) {
  const int fd = ::openat(dir_fd, name.c_str(), kDirFlags);
  if (fd >= 0) {
    if (DIR* d = ::fdopendir(fd)) {
      // The names are collected before anything is deleted, because removing entries while readdir
      // is under way can affect what it still returns.
      std::vector<std::string> names;
      while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
          names.emplace_back(e->d_name);
      for (const std::string& n : names) {
        struct stat st {};
        if (::fstatat(::dirfd(d), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
          // A directory an outside tool made without the owner's rights must still be emptied.
          ::fchmodat(::dirfd(d), n.c_str(), 0700, 0);
          remove_tree_at(::dirfd(d), n);
        } else {
          ::unlinkat(::dirfd(d), n.c_str(), 0);
        }
      }
      ::closedir(d);
    } else {
      ::close(fd);
    }
  }
  ::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
}

// Unlike make_dir it accepts only a directory it made itself, and counts up on EEXIST, from
// ".kelpo-unpack-<pid>-0" on. An EEXIST at attempt 1001 ends the search with a failure.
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

}  // namespace kelpo::tools::unpack
