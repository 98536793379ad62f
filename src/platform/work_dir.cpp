#include "platform/work_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <optional>
#include <vector>

#include "platform/dos_path.h"
#include "platform/file_ops.h"
#include "platform/sys.h"

namespace kelpo::platform {

namespace {

// As the host resolves a path: more links than this on the way give ELOOP.
constexpr int max_links = 40;

// A descriptor owned while the path is resolved.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset(int fd = -1) {
    if (fd_ >= 0) sys::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  int take() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool owned_by_root_or_us(const struct stat& st) {
  return st.st_uid == 0 || st.st_uid == ::geteuid();
}

// A directory above the work directory: nobody but root and KELPO's user can rename or
// replace what it holds.
bool guards_its_entries(const struct stat& st) {
  bool writable_by_others = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return owned_by_root_or_us(st) && (!writable_by_others || (st.st_mode & S_ISVTX));
}

// The work directory itself: KELPO's user's own, writable by it and by nobody else.
bool is_private(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (st.st_mode & (S_IWUSR | S_IXUSR)) == (S_IWUSR | S_IXUSR);
}

std::deque<std::string> split(std::string_view path) {
  std::deque<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

WorkDirStatus open_guarded(int dir_fd, const char* name, int flags, Fd& out) {
  out.reset(dir_fd < 0 ? sys::open(name, flags) : sys::openat(dir_fd, name, flags));
  if (out.get() < 0) return WorkDirStatus::cannot_create;
  struct stat st;
  if (sys::fstat(out.get(), &st) != 0) return WorkDirStatus::cannot_create;
  return guards_its_entries(st) ? WorkDirStatus::ready : WorkDirStatus::not_private;
}

std::optional<std::string> read_link(int dir_fd, const std::string& name) {
  std::vector<char> buf(256);
  while (true) {
    ssize_t n = sys::readlinkat(dir_fd, name.c_str(), buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), static_cast<size_t>(n));
    buf.resize(buf.size() * 2);
  }
}

// Opens the directory that `parent` names, one component at a time from the root, as the
// host would resolve it, following links; every directory met on the way, and every link,
// must guard its entries.
WorkDirStatus open_parent(std::string_view parent, Fd& cur) {
  constexpr int dir_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
  WorkDirStatus status = open_guarded(-1, "/", dir_flags, cur);
  if (status != WorkDirStatus::ready) return status;
  std::deque<std::string> todo = split(parent);
  int links = 0;
  while (!todo.empty()) {
    std::string name = std::move(todo.front());
    todo.pop_front();
    if (name == ".") continue;
    struct stat st;
    if (sys::fstatat(cur.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return WorkDirStatus::cannot_create;
    if (S_ISLNK(st.st_mode)) {
      // Whoever owns a link in a sticky directory may put another in its place.
      if (!owned_by_root_or_us(st)) return WorkDirStatus::not_private;
      std::optional<std::string> target = read_link(cur.get(), name);
      if (!target || target->empty() || ++links > max_links) return WorkDirStatus::cannot_create;
      std::deque<std::string> parts = split(*target);
      todo.insert(todo.begin(), parts.begin(), parts.end());
      if ((*target)[0] == '/') {
        status = open_guarded(-1, "/", dir_flags, cur);
        if (status != WorkDirStatus::ready) return status;
      }
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return WorkDirStatus::cannot_create;
    Fd next;
    status = open_guarded(cur.get(), name.c_str(), dir_flags | O_NOFOLLOW, next);
    if (status != WorkDirStatus::ready) return status;
    cur.reset(next.take());
  }
  return WorkDirStatus::ready;
}

// Opens the work directory `name` below `parent_fd` into `work`, without following a
// link, once the entry `st` has been found private; the directory opened must be that
// entry.
WorkDirStatus open_work(int parent_fd, const std::string& name, const struct stat& st, WorkDir& work) {
  int fd = sys::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return WorkDirStatus::cannot_create;
  Fd held(fd);
  struct stat now;
  if (sys::fstat(fd, &now) != 0) return WorkDirStatus::cannot_create;
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino || !is_private(now))
    return WorkDirStatus::not_private;
  work.fd = held.take();
  work.dev = now.st_dev;
  work.ino = now.st_ino;
  return WorkDirStatus::ready;
}

// A directory this run has just made: exactly 0700 whatever the umask, and taken.
WorkDirStatus take_made(int parent_fd, const std::string& name, WorkDir& work) {
  int fd = sys::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return WorkDirStatus::cannot_create;
  Fd held(fd);
  // A failure leaves the mode that mkdirat gave, which the test below still judges.
  sys::fchmod(fd, S_IRWXU);
  struct stat st;
  if (sys::fstat(fd, &st) != 0) return WorkDirStatus::cannot_create;
  if (!is_private(st)) return WorkDirStatus::not_private;
  work.fd = held.take();
  work.dev = st.st_dev;
  work.ino = st.st_ino;
  return WorkDirStatus::ready;
}

}  // namespace

WorkDir::WorkDir(WorkDir&& other) noexcept { *this = std::move(other); }

WorkDir& WorkDir::operator=(WorkDir&& other) noexcept {
  if (this != &other) {
    release();
    fd = other.fd;
    parent_fd = other.parent_fd;
    name = std::move(other.name);
    dev = other.dev;
    ino = other.ino;
    made = other.made;
    other.fd = other.parent_fd = -1;
    other.made = false;
  }
  return *this;
}

WorkDir::~WorkDir() { release(); }

void WorkDir::release() {
  if (fd >= 0) sys::close(fd);
  if (parent_fd >= 0) sys::close(parent_fd);
  fd = parent_fd = -1;
  made = false;
}

WorkDirStatus take_work_dir(std::string_view dos_path, WorkDir& work) {
  work.release();
  std::optional<std::string> host = dos_to_host(dos_path);
  if (!host) return WorkDirStatus::cannot_create;
  size_t cut = host->rfind('/');
  std::string name = host->substr(cut + 1);
  // The root is nobody's work directory.
  if (name.empty()) return WorkDirStatus::not_private;
  Fd parent;
  WorkDirStatus status = open_parent(host->substr(0, cut), parent);
  if (status != WorkDirStatus::ready) return status;

  if (sys::mkdirat(parent.get(), name.c_str(), S_IRWXU) == 0) {
    status = take_made(parent.get(), name, work);
    if (status != WorkDirStatus::ready) {
      // Nothing of this run may stay behind when it cannot use what it made.
      remove_directory_at(parent.get(), name);
      return status;
    }
    work.made = true;
  } else {
    // As on DOS, a directory of that name that exists already may serve, whatever kept it
    // from being made.
    struct stat st;
    if (sys::fstatat(parent.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return WorkDirStatus::cannot_create;
    if (S_ISLNK(st.st_mode)) return WorkDirStatus::not_private;
    if (!S_ISDIR(st.st_mode)) return WorkDirStatus::cannot_create;
    if (!is_private(st)) return WorkDirStatus::not_private;
    status = open_work(parent.get(), name, st, work);
    if (status != WorkDirStatus::ready) return status;
  }
  work.parent_fd = parent.take();
  work.name = name;
  return WorkDirStatus::ready;
}

bool work_dir_empty(const WorkDir& work) {
  int fd = sys::openat(work.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* d = sys::fdopendir(fd);
  if (!d) {
    sys::close(fd);
    return false;
  }
  bool empty = true;
  while (true) {
    errno = 0;
    dirent* e = sys::readdir(d);
    if (!e) {
      // A read that failed proves nothing.
      if (errno != 0) empty = false;
      break;
    }
    std::string_view n = e->d_name;
    if (n != "." && n != "..") {
      empty = false;
      break;
    }
  }
  sys::closedir(d);
  return empty;
}

bool work_dir_intact(std::string_view dos_path, const WorkDir& work) {
  std::optional<struct stat> st;
  if (!dos_to_host(dos_path, st) || !st) return false;
  return st->st_dev == work.dev && st->st_ino == work.ino;
}

int remove_work_dir(WorkDir& work) {
  if (!work.made || work.parent_fd < 0) return -1;
  struct stat st;
  if (sys::fstatat(work.parent_fd, work.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      st.st_dev != work.dev || st.st_ino != work.ino)
    return -1;
  if (remove_directory_at(work.parent_fd, work.name) != 0) return -1;
  work.made = false;
  return 0;
}

}  // namespace kelpo::platform
