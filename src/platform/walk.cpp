#include "platform/walk.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/dos_path.h"
#include "platform/file_ops.h"
#include "platform/sys.h"

namespace kelpo::platform {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The descriptors a walk at a descriptor keeps open at once: the innermost levels. A tree
// a thousand levels deep stays far below the host's limit.
constexpr size_t held_levels = 64;

// A failure that is the entry's own nature (no permission, gone, not a directory or a
// link by now, a path too long) leaves the entry unlisted, as DOS would; any other is a
// failure of the host, which the walk notes (find.h).
bool entry_nature(int error) {
  return error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM ||
         error == ENAMETOOLONG || error == ELOOP;
}

void note_failure(int& host_error, int error) {
  if (!entry_nature(error) && host_error == 0) host_error = error;
}

uint8_t listing_mask(const Walk& walk) {
  uint8_t mask = walk.types_only ? attr_directory | find_types_only : attr_directory;
  return walk.watch ? mask | find_watch : mask;
}

void push_level(Walk& walk, size_t parent_length) {
  WalkLevel level;
  level.parent_length = parent_length;
  walk.levels.push_back(std::move(level));
  WalkLevel& top = walk.levels.back();
  top.first_result = find_first(entry_path(walk.dir, "*.*"), top.entry, listing_mask(walk));
}

// A level of a walk at a descriptor: its directory opened from `parent_fd` by `name`
// without following a link, and listed from that descriptor.
void push_level_at(Walk& walk, size_t parent_length, int parent_fd, const std::string& name) {
  WalkLevel level;
  level.parent_length = parent_length;
  level.host_name = name;
  int error = 0;
  level.dir_fd = LevelFd(
      sys::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st;
  if (level.dir_fd.fd < 0) {
    error = errno;
  } else if (sys::fstat(level.dir_fd.fd, &st) != 0) {
    error = errno;
    level.dir_fd.close();
  } else {
    level.dev = st.st_dev;
    level.ino = st.st_ino;
    level.known = true;
  }
  walk.levels.push_back(std::move(level));
  WalkLevel& top = walk.levels.back();
  if (top.dir_fd.fd >= 0)
    top.first_result = find_first_at_opened(top.dir_fd.fd, st, top.entry, listing_mask(walk));
  if (error != 0) note_failure(top.entry.host_error, error);

  size_t depth = walk.levels.size() - 1;
  if (depth >= held_levels) {
    WalkLevel& far = walk.levels[depth - held_levels];
    far.dir_fd.close();
    far.entry.at_fd = -1;
  }
}

// Makes sure the level above the innermost one is open: one that the walk closed meanwhile
// is opened again as ".." of the innermost level, and taken only when it is the same
// directory as before. False when it cannot be reached.
bool reach_parent(Walk& walk) {
  size_t n = walk.levels.size();
  if (n < 2) return false;
  WalkLevel& parent = walk.levels[n - 2];
  if (parent.dir_fd.fd >= 0) return true;
  WalkLevel& top = walk.levels[n - 1];
  if (top.dir_fd.fd < 0) return false;
  int fd = sys::openat(top.dir_fd.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    note_failure(walk.host_error, errno);
    return false;
  }
  LevelFd held(fd);
  struct stat st;
  if (sys::fstat(fd, &st) != 0) {
    note_failure(walk.host_error, errno);
    return false;
  }
  // Moved away while the walk was below it: ".." is some other directory now.
  if (st.st_dev != parent.dev || st.st_ino != parent.ino) return false;
  parent.dir_fd = std::move(held);
  parent.entry.at_fd = parent.dir_fd.fd;
  return true;
}

}  // namespace

LevelFd::LevelFd(LevelFd&& other) noexcept : fd(other.fd) { other.fd = -1; }

LevelFd& LevelFd::operator=(LevelFd&& other) noexcept {
  if (this != &other) {
    close();
    fd = other.fd;
    other.fd = -1;
  }
  return *this;
}

LevelFd::~LevelFd() { close(); }

void LevelFd::close() {
  if (fd < 0) return;
  sys::close(fd);
  fd = -1;
}

std::string entry_path(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.empty() || !is_separator(path.back())) path += '\\';
  path += name;
  return path;
}

bool is_dot_entry(std::string_view name) { return name == "." || name == ".."; }

void walk_start(Walk& walk, std::string_view root) {
  walk_none(walk, root);
  push_level(walk, walk.dir.size());
}

void walk_start_at(Walk& walk, std::string_view root, int root_fd) {
  walk_none(walk, root);
  walk.at_descriptors = true;
  // A descriptor of the walk's own, so that the walk may close it and the caller's stays.
  push_level_at(walk, walk.dir.size(), root_fd, ".");
  walk.levels.back().host_name.clear();
}

void walk_none(Walk& walk, std::string_view root) {
  walk.levels.clear();
  walk.dir = std::string(root);
}

void walk_enter(Walk& walk, std::string_view name) {
  size_t parent_length = walk.dir.size();
  walk.dir = entry_path(walk.dir, name);
  if (walk.at_descriptors)
    push_level_at(walk, parent_length, walk.levels.back().dir_fd.fd, dos_name_to_host(name));
  else
    push_level(walk, parent_length);
}

bool walk_done(const Walk& walk) { return walk.levels.empty(); }

bool walk_next(Walk& walk) {
  WalkLevel& level = walk.levels.back();
  int found = level.started ? find_next(level.entry) : level.first_result;
  level.started = true;
  return found == 0;
}

const DirEntry& walk_entry(const Walk& walk) { return walk.levels.back().entry; }

bool walk_unlisted(const Walk& walk) { return walk.levels.back().entry.unreadable; }

bool walk_confirm(Walk& walk) { return find_confirm(walk.levels.back().entry); }

void walk_leave(Walk& walk) {
  if (walk.host_error == 0) walk.host_error = walk.levels.back().entry.host_error;
  if (walk.at_descriptors && walk.levels.size() > 1 && !reach_parent(walk)) {
    walk.dir.resize(walk.levels.front().parent_length);
    walk.levels.clear();
    return;
  }
  walk.dir.resize(walk.levels.back().parent_length);
  walk.levels.pop_back();
}

int walk_dir_fd(const Walk& walk) {
  return walk.levels.empty() ? -1 : walk.levels.back().dir_fd.fd;
}

int walk_remove_level(Walk& walk) {
  if (walk.levels.size() < 2 || !reach_parent(walk)) return -1;
  const WalkLevel& top = walk.levels.back();
  int parent_fd = walk.levels[walk.levels.size() - 2].dir_fd.fd;
  if (top.known) {
    // The name must still be the directory the walk was in, not one put in its place.
    struct stat st;
    if (sys::fstatat(parent_fd, top.host_name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        st.st_dev != top.dev || st.st_ino != top.ino)
      return -1;
  }
  return remove_directory_at(parent_fd, top.host_name);
}

bool walk_path_leads_here(Walk& walk, const std::string& path) {
  if (walk.levels.empty() || !walk.levels.back().known) return false;
  const WalkLevel& top = walk.levels.back();
  struct stat st;
  if (sys::stat(path.c_str(), &st) != 0) {
    if (errno == ENAMETOOLONG) return true;
    note_failure(walk.host_error, errno);
    return false;
  }
  return st.st_dev == top.dev && st.st_ino == top.ino;
}

}  // namespace kelpo::platform
