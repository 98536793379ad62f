#include "platform/work_dir.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

constexpr const char* mark_attribute = "user.kelpo.work";
constexpr std::string_view mark_suffix = ".kelpo-mark";

// What a mark holds: the directory it belongs to, so that neither a copy of the directory
// (cp -a takes its attributes) nor a directory made later under the name is taken for it.
std::string mark_text(dev_t dev, ino_t ino) {
  return std::to_string(static_cast<unsigned long long>(dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(ino));
}

std::string mark_file_name(const std::string& name) { return name + std::string(mark_suffix); }

// A mark file of KELPO's user: a regular file, not a link, that nobody else can write.
bool own_mark_file(const struct stat& st) {
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool write_mark_file(int parent_fd, const std::string& name, const std::string& text) {
  std::string file = mark_file_name(name);
  constexpr int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = sys::openat(parent_fd, file.c_str(), flags, S_IRUSR | S_IWUSR);
  if (fd < 0 && errno == EEXIST) {
    // Left by a killed run whose directory has gone since: it belongs to no directory now.
    struct stat st;
    if (sys::fstatat(parent_fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !own_mark_file(st))
      return false;
    sys::unlinkat(parent_fd, file.c_str(), 0);
    fd = sys::openat(parent_fd, file.c_str(), flags, S_IRUSR | S_IWUSR);
  }
  if (fd < 0) return false;
  bool written = sys::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  if (sys::close(fd) != 0) written = false;
  if (!written) sys::unlinkat(parent_fd, file.c_str(), 0);
  return written;
}

bool mark_file_holds(int parent_fd, const std::string& name, const std::string& text) {
  int fd = sys::openat(parent_fd, mark_file_name(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  Fd held(fd);
  struct stat st;
  if (sys::fstat(fd, &st) != 0 || !own_mark_file(st)) return false;
  char buf[64];
  ssize_t n = sys::read(fd, buf, sizeof buf);
  return n == static_cast<ssize_t>(text.size()) && std::memcmp(buf, text.data(), text.size()) == 0;
}

// Marks a directory this run has just made, before anything is written into it: a run
// killed at any later moment leaves a directory that the next run knows for KELPO's. A
// directory that can carry no mark is used without one, as before.
WorkDirMark mark_work_dir(int parent_fd, const std::string& name, int fd, const struct stat& st) {
  std::string text = mark_text(st.st_dev, st.st_ino);
  if (sys::fsetxattr(fd, mark_attribute, text.data(), text.size(), 0) == 0)
    return WorkDirMark::attribute;
  return write_mark_file(parent_fd, name, text) ? WorkDirMark::file_beside : WorkDirMark::none;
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
  work.mark = mark_work_dir(parent_fd, name, fd, st);
  work.fd = held.take();
  work.dev = st.st_dev;
  work.ino = st.st_ino;
  return WorkDirStatus::ready;
}

// The missing directory `name` of kelpo /check: ready when KELPO's user could make it.
WorkDirStatus could_make(int parent_fd, const std::string& name) {
  struct stat st;
  if (sys::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT)
    return WorkDirStatus::cannot_create;
  return sys::faccessat(parent_fd, ".", W_OK | X_OK, AT_EACCESS) == 0
             ? WorkDirStatus::ready
             : WorkDirStatus::cannot_create;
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
    mark = other.mark;
    other.fd = other.parent_fd = -1;
    other.made = false;
    other.mark = WorkDirMark::none;
  }
  return *this;
}

WorkDir::~WorkDir() { release(); }

void WorkDir::release() {
  if (fd >= 0) sys::close(fd);
  if (parent_fd >= 0) sys::close(parent_fd);
  fd = parent_fd = -1;
  made = false;
  mark = WorkDirMark::none;
}

WorkDirStatus take_work_dir(std::string_view dos_path, WorkDir& work, bool make) {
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

  if (!make) {
    status = could_make(parent.get(), name);
    if (status == WorkDirStatus::ready) {
      work.parent_fd = parent.take();
      work.name = name;
      return status;
    }
  }
  if (make && sys::mkdirat(parent.get(), name.c_str(), S_IRWXU) == 0) {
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

bool work_dir_marked(WorkDir& work) {
  if (work.fd < 0) return false;
  std::string text = mark_text(work.dev, work.ino);
  char buf[64];
  ssize_t n = sys::fgetxattr(work.fd, mark_attribute, buf, sizeof buf);
  if (n == static_cast<ssize_t>(text.size()) && std::memcmp(buf, text.data(), text.size()) == 0)
    work.mark = WorkDirMark::attribute;
  else if (work.parent_fd >= 0 && mark_file_holds(work.parent_fd, work.name, text))
    work.mark = WorkDirMark::file_beside;
  else
    work.mark = WorkDirMark::none;
  return work.mark != WorkDirMark::none;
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
  if (work.mark == WorkDirMark::file_beside) {
    std::string file = mark_file_name(work.name);
    if (sys::fstatat(work.parent_fd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        own_mark_file(st))
      sys::unlinkat(work.parent_fd, file.c_str(), 0);
  }
  work.made = false;
  work.mark = WorkDirMark::none;
  return 0;
}

}  // namespace kelpo::platform
