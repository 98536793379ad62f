#include "platform/find.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <optional>
#include <unordered_map>

#include "platform/dos_path.h"
#include "platform/sys.h"

namespace kelpo::platform {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// Bytes of the UTF-8 character that starts at `pos`, so that "?" stands for one character.
size_t char_length(std::string_view s, size_t pos) {
  size_t len = 1;
  if (static_cast<unsigned char>(s[pos]) >= 0xC0)
    while (len < 4 && pos + len < s.size() &&
           (static_cast<unsigned char>(s[pos + len]) & 0xC0) == 0x80)
      ++len;
  return len;
}

bool glob_match(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star_p = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = p++;
      star_n = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += char_length(name, n);
    } else if (p < pattern.size() && fold(pattern[p]) == fold(name[n])) {
      ++p;
      ++n;
    } else if (star_p != std::string_view::npos) {
      p = star_p + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool entry_nature(int error) {
  return error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM ||
         error == ENAMETOOLONG || error == ELOOP;
}

void note_failure(DirEntry& entry, int error) {
  if (!entry_nature(error) && entry.host_error == 0) entry.host_error = error;
}

// Listings that hold their directory open at once. Each level of a walk holds one, so a
// tree deeper than this is listed with paths below that depth: the descriptors a run may
// open stay far below the host's limit.
constexpr int max_held_dirs = 128;
int held_dirs = 0;

// The file system's timestamps can lag a change by this much (a FAT volume keeps two
// seconds); a directory read sooner after its modification time may have changed unseen.
constexpr time_t racy_seconds = 2;

// The DOS attribute of a host entry by its mode, or nothing for an entry that is not
// listed (a FIFO, socket or device).
std::optional<uint8_t> attribute_of_mode(mode_t mode) {
  if (S_ISDIR(mode)) return attr_directory;
  if (S_ISLNK(mode)) return attr_archive;
  if (S_ISREG(mode)) return static_cast<uint8_t>(attr_archive | ((mode & S_IWUSR) ? 0 : attr_read_only));
  return std::nullopt;
}

// The same by the entry type a directory read gives (without the read-only bit).
std::optional<uint8_t> attribute_of_type(unsigned char type) {
  switch (type) {
    case DT_DIR: return attr_directory;
    case DT_LNK:
    case DT_REG: return attr_archive;
    default: return std::nullopt;
  }
}

// The sizes that a listing gives with an entry: a file's bytes (a link's own), none for a
// directory; and what the entry costs its file system (DirEntry::disk_size).
struct Sizes {
  uint64_t size = 0;
  uint64_t disk = 0;
};

Sizes sizes_of(const struct stat& st) {
  const uint64_t block = st.st_blksize > 0 ? static_cast<uint64_t>(st.st_blksize) : 512;
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return {0, block};
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  const uint64_t allocated = static_cast<uint64_t>(st.st_blocks) * 512;
  // A sparse file counts its length, which the scanner reads all the same.
  const uint64_t used = std::max(size, allocated);
  const uint64_t blocks = std::max<uint64_t>(1, used / block + (used % block != 0));
  return {size, blocks * block};
}

// The DOS attribute of a host entry, or nothing for an entry that is not listed (gone,
// unreadable, or a FIFO, socket or device); its sizes into `size`.
std::optional<uint8_t> attribute_of(DirEntry& entry, const std::string& host_path, Sizes& size) {
  struct stat st;
  if (sys::lstat(host_path.c_str(), &st) != 0) {
    note_failure(entry, errno);
    return std::nullopt;
  }
  size = sizes_of(st);
  return attribute_of_mode(st.st_mode);
}

// An entry of the listing's directory, by its host name: relative to the directory held
// open, which spares the host a walk of the whole path, or else by its path.
std::optional<uint8_t> attribute_of_name(DirEntry& entry, const std::string& name, Sizes& size) {
  if (entry.held.fd < 0 && !entry.at_listing)
    return attribute_of(entry, join(entry.host_dir, name), size);
  int dir_fd = entry.at_listing ? entry.at_fd : entry.held.fd;
  struct stat st;
  if (sys::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    note_failure(entry, errno);
    return std::nullopt;
  }
  size = sizes_of(st);
  return attribute_of_mode(st.st_mode);
}

bool matches_every_name(std::string_view pattern) { return pattern == "*" || pattern == "*.*"; }

bool mask_admits(uint8_t mask, uint8_t attribute) {
  return attribute != attr_directory || (mask & attr_directory);
}

// The file systems whose timestamps are stamped from this host's clock to the nanosecond
// (f_type of fstatfs). Any other, a network or FUSE file system among them, may keep a
// coarser time or a clock of its own, and keeps the racy window of racy_seconds.
bool fine_grained_file_system(DirEntry& entry, int fd) {
  if (entry.fine_timestamps >= 0) return entry.fine_timestamps == 1;
  entry.fine_timestamps = 0;
  struct statfs fs;
  if (sys::fstatfs(fd, &fs) != 0) return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too: with 128-byte inodes a whole second
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC: entry.fine_timestamps = 1; return true;
    default: return false;
  }
}

// How far before the coarse clock a modification time must lie to be trusted: two ticks of
// the clock the kernel stamps file times with, and no less than 10 ms.
long racy_margin_ns() {
  static const long margin = [] {
    struct timespec res;
    long tick = clock_getres(CLOCK_REALTIME_COARSE, &res) == 0 && res.tv_sec == 0 ? res.tv_nsec
                                                                                  : 1000000000L;
    return std::max(2 * tick, 10000000L);
  }();
  return margin;
}

// True when `mtime` lies before `now` by more than the margin.
bool before_margin(const struct timespec& mtime, const struct timespec& now) {
  struct timespec edge = now;
  edge.tv_nsec -= racy_margin_ns();
  while (edge.tv_nsec < 0) {
    edge.tv_nsec += 1000000000L;
    --edge.tv_sec;
  }
  return mtime.tv_sec < edge.tv_sec || (mtime.tv_sec == edge.tv_sec && mtime.tv_nsec < edge.tv_nsec);
}

// Notes the directory's modification time as a read starts, and whether it lies too close
// to the start of the read to prove later that nothing changed.
//
// On a file system of fine timestamps, a time is racy only within the kernel's timestamp
// tick of the read's start. The kernel stamps a change with its coarse clock (or, on a
// kernel of multigrain timestamps, a finer time that is never below it), and a change
// made after the read started is stamped no earlier than the coarse clock read before it:
// so a time before that clock proves that any later change moves it, and an unchanged time
// at the end of the listing proves that nothing was created meanwhile. A whole-second time
// may come from a granularity of one second (ext4 with 128-byte inodes) and keeps the
// wide window. fstatfs is asked only when the wide window says racy, so the listings of an
// old tree pay nothing for it. The status may be read before the clock as well as after:
// a change between the two is stamped no earlier than the clock and so makes the time
// racy itself. `known`, when given, is the directory's status read just before.
void note_read_time(DirEntry& entry, int fd, const struct stat* known) {
  struct timespec now;
  struct stat st;
  entry.read_racy = true;
  if (clock_gettime(CLOCK_REALTIME_COARSE, &now) != 0) return;
  if (known) st = *known;
  else if (sys::fstat(fd, &st) != 0) return;
  entry.read_mtime = st.st_mtim;
  entry.read_racy = st.st_mtim.tv_sec >= now.tv_sec - racy_seconds &&
                    !(st.st_mtim.tv_nsec != 0 && fine_grained_file_system(entry, fd) &&
                      before_margin(st.st_mtim, now));
}

// True when the directory has not changed since the last read: its modification time is
// the one noted then, and that time was not racy.
bool unchanged_since_read(DirEntry& entry) {
  if (entry.read_racy) return false;
  struct stat st;
  int rc = entry.at_listing ? sys::fstat(entry.at_fd, &st)
           : entry.held.fd >= 0 ? sys::fstat(entry.held.fd, &st)
                                : sys::stat(entry.host_dir.c_str(), &st);
  return rc == 0 && st.st_mtim.tv_sec == entry.read_mtime.tv_sec &&
         st.st_mtim.tv_nsec == entry.read_mtime.tv_nsec;
}

// The descriptor of a read, positioned at the directory's start: the caller's of a listing
// at a descriptor, or the one the listing holds, rewound (unless `opened`: just opened); or
// else a newly opened one. A listing at a descriptor reads the caller's descriptor itself:
// every read rewinds it first, so the position it leaves serves the next listing as well.
int open_for_read(DirEntry& entry, bool opened) {
  int held = entry.at_listing ? entry.at_fd : entry.held.fd;
  if (opened) return held;
  if (held >= 0 || entry.at_listing) {
    if (sys::lseek(held, 0, SEEK_SET) != 0) {
      note_failure(entry, errno);
      return -1;
    }
    return held;
  }
  int fd = sys::open(entry.host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) note_failure(entry, errno);
  return fd;
}

// After a read: the listing keeps the directory while descriptors are to spare.
void keep_or_close(DirEntry& entry, int fd) {
  // A listing at a descriptor reads the caller's.
  if (entry.at_listing || entry.held.fd == fd) return;
  if (held_dirs < max_held_dirs) {
    entry.held.fd = fd;
    ++held_dirs;
    return;
  }
  sys::close(fd);
}

// A read that failed: the descriptor goes, unless it is the caller's.
void drop_after_failure(DirEntry& entry, int fd) {
  if (entry.at_listing) return;
  if (entry.held.fd == fd) entry.held.release(); else sys::close(fd);
}

// The notices of the process's watching listings: one inotify instance, and what it told
// of each watch so far. A watch whose notices the host dropped (its queue ran over) is
// lost: its listing reads the directory again, once.
struct WatchNotices {
  std::vector<std::string> names;
  bool lost = false;
};

struct Notices {
  int fd = -1;
  bool tried = false;
  std::unordered_map<int, WatchNotices> watches;
};

Notices& notices() {
  static Notices n;
  return n;
}

int notice_fd() {
  Notices& n = notices();
  if (!n.tried) {
    n.tried = true;
    n.fd = sys::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  }
  return n.fd;
}

void lose_every_watch(Notices& n) {
  for (auto& [wd, w] : n.watches) w.lost = true;
}

// Reads every notice queued, each to its watch.
void drain_notices() {
  Notices& n = notices();
  if (n.fd < 0) return;
  alignas(struct inotify_event) unsigned char buffer[16384];
  while (true) {
    ssize_t got = sys::read(n.fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got < 0 && errno != EAGAIN) lose_every_watch(n);
      return;
    }
    for (size_t pos = 0; pos + sizeof(struct inotify_event) <= static_cast<size_t>(got);) {
      const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + pos);
      pos += sizeof(struct inotify_event) + e->len;
      if (e->mask & IN_Q_OVERFLOW) {
        lose_every_watch(n);
        continue;
      }
      auto it = n.watches.find(e->wd);
      if (it == n.watches.end() || e->len == 0 || !(e->mask & (IN_CREATE | IN_MOVED_TO))) continue;
      it->second.names.emplace_back(e->name);
    }
  }
}

// Before a listing at a descriptor first reads its directory: a watch for the entries
// made in it from then on. None when the host gives none, or when another listing of the
// process watches the same directory already (the host hands out one watch per directory).
void start_watch(DirEntry& entry) {
  int fd = notice_fd();
  if (fd < 0) return;
  std::string path = "/proc/self/fd/" + std::to_string(entry.at_fd);
  int wd = sys::inotify_add_watch(fd, path.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
  if (wd < 0 || !notices().watches.emplace(wd, WatchNotices{}).second) return;
  entry.watch.wd = wd;
}

// A listing that has run out and watches its directory: the names made in it since, not
// returned yet, into pending. False when it has no watch, or the watch was lost: the
// directory is to be read again.
bool take_notices(DirEntry& entry) {
  if (entry.watch.wd < 0) return false;
  drain_notices();
  auto it = notices().watches.find(entry.watch.wd);
  if (it == notices().watches.end()) return false;
  std::vector<std::string> names = std::move(it->second.names);
  it->second.names.clear();
  if (it->second.lost) {
    it->second.lost = false;
    return false;
  }
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  entry.pending.clear();
  entry.pending_types.clear();
  for (std::string& name : names) {
    if (entry.returned.contains(name)) continue;
    entry.pending.push_back(std::move(name));
    entry.pending_types.push_back(DT_UNKNOWN);
  }
  entry.next = 0;
  return true;
}

struct ReadName {
  std::string name;
  unsigned char type;
  bool operator<(const ReadName& other) const { return name < other.name; }
};

// The directory is read with getdents64 into a buffer of the read's own, not through a DIR
// stream: glibc's opendir spends an fstat, and its fdopendir an fstat and two fcntl calls,
// checking a descriptor that the listing opened as a directory with close-on-exec itself.
constexpr size_t read_buffer_size = 32768;

// The matching names of the directory not handled yet, in bytewise order, into pending;
// false when the directory cannot be opened or read to its end. `opened`: the status of the
// listing's descriptor, just opened and not read yet.
bool read_matches(DirEntry& entry, const struct stat* opened = nullptr) {
  int fd = open_for_read(entry, opened != nullptr);
  if (fd < 0) return false;
  note_read_time(entry, fd, opened);
  std::vector<ReadName> names;
  bool every_name = matches_every_name(entry.pattern);
  alignas(struct dirent64) unsigned char buffer[read_buffer_size];
  while (true) {
    ssize_t got = sys::getdents64(fd, buffer, sizeof buffer);
    if (got == 0) break;
    if (got < 0) {
      note_failure(entry, errno);
      drop_after_failure(entry, fd);
      return false;
    }
    for (size_t pos = 0; pos < static_cast<size_t>(got);) {
      const auto* e = reinterpret_cast<const struct dirent64*>(buffer + pos);
      pos += e->d_reclen;
      std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (entry.returned.contains(std::string(name))) continue;
      if (!every_name && !dos_wildcard_match(entry.pattern, host_name_to_dos(name))) continue;
      names.push_back({std::string(name), e->d_type});
    }
  }
  keep_or_close(entry, fd);
  std::sort(names.begin(), names.end());
  entry.pending.clear();
  entry.pending_types.clear();
  entry.pending.reserve(names.size());
  entry.pending_types.reserve(names.size());
  for (ReadName& n : names) {
    entry.pending.push_back(std::move(n.name));
    entry.pending_types.push_back(n.type);
  }
  entry.next = 0;
  return true;
}

void fill(DirEntry& entry, uint8_t attribute, std::string dos_name, Sizes size) {
  entry.attribute = attribute;
  entry.name = std::move(dos_name);
  entry.size = size.size;
  entry.disk_size = size.disk;
}

// A pattern without wildcards names one entry.
int find_single(std::string_view pattern, DirEntry& entry) {
  std::optional<std::string> host = dos_to_host(pattern);
  if (!host || *host == "/") return -1;
  Sizes size;
  std::optional<uint8_t> attribute = attribute_of(entry, *host, size);
  if (!attribute || !mask_admits(entry.mask, *attribute)) return -1;
  fill(entry, *attribute, host_name_to_dos(host->substr(host->rfind('/') + 1)), size);
  return 0;
}

}  // namespace

bool dos_wildcard_match(std::string_view pattern, std::string_view name) {
  if (pattern == "*" || pattern == "*.*") return true;
  if (glob_match(pattern, name)) return true;
  // As on DOS, "NAME.*" also matches a name without an extension.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos)
    return glob_match(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

namespace {

int start_listing(std::string_view pattern, DirEntry& entry, uint8_t mask) {
  entry = DirEntry{};
  entry.mask = mask;

  size_t cut = pattern.size();
  while (cut > 0 && !is_separator(pattern[cut - 1])) --cut;
  std::string_view last = pattern.substr(cut);
  if (last.size() >= 2 && last[1] == ':' && cut == 0) last.remove_prefix(2);  // "C:*.*"
  if (!has_wildcard(last)) return find_single(pattern, entry);

  // The directory part: what precedes the last component, the drive prefix included.
  std::string dir_text(pattern.substr(0, pattern.size() - last.size()));
  if (dir_text.empty() || (dir_text.size() == 2 && dir_text[1] == ':')) dir_text += '.';
  std::optional<std::string> host_dir = dos_to_host(dir_text);
  entry.unreadable = true;
  if (!host_dir) return -1;

  entry.host_dir = *host_dir;
  entry.pattern = std::string(last);
  entry.wildcard = true;
  if (!read_matches(entry)) return -1;
  entry.unreadable = false;
  if ((mask & attr_directory) && entry.host_dir != "/")
    entry.dots_left = dos_wildcard_match(entry.pattern, ".") ? 2 : 0;
  entry.active = true;
  return find_next(entry);
}

}  // namespace

namespace {

int start_listing_at(int dir_fd, const struct stat* opened, DirEntry& entry, uint8_t mask) {
  entry = DirEntry{};
  entry.mask = mask;
  entry.at_listing = true;
  entry.at_fd = dir_fd;
  entry.pattern = "*.*";
  entry.wildcard = true;
  if (mask & find_watch) start_watch(entry);
  if (!read_matches(entry, opened)) return -1;
  // The work directory and what lies below it are never the root.
  if (mask & attr_directory) entry.dots_left = 2;
  entry.active = true;
  return find_next(entry);
}

}  // namespace

int find_first_at(int dir_fd, DirEntry& entry, uint8_t mask) {
  return start_listing_at(dir_fd, nullptr, entry, mask);
}

int find_first_at_opened(int dir_fd, const struct stat& st, DirEntry& entry, uint8_t mask) {
  return start_listing_at(dir_fd, &st, entry, mask);
}

int find_first(std::string_view pattern, DirEntry& entry, uint8_t mask) {
  take_lookup_error();  // an earlier lookup's failure is not this listing's
  int result = start_listing(pattern, entry, mask);
  // A lookup that could not list a directory gave a path that names nothing: the listing
  // failed by the host, not because the entry is not there.
  if (int error = take_lookup_error()) note_failure(entry, error);
  return result;
}

int find_next(DirEntry& entry) {
  if (!entry.active || !entry.wildcard) return -1;
  if (entry.dots_left > 0) {
    fill(entry, attr_directory, entry.dots_left == 2 ? "." : "..", Sizes{});
    --entry.dots_left;
    entry.current.clear();
    return 0;
  }
  bool types_only = (entry.mask & find_types_only) != 0;
  while (true) {
    while (entry.next < entry.pending.size()) {
      size_t i = entry.next++;
      const std::string& name = entry.pending[i];
      unsigned char type = entry.pending_types[i];
      Sizes size;
      std::optional<uint8_t> attribute = types_only && type != DT_UNKNOWN
                                             ? attribute_of_type(type)
                                             : attribute_of_name(entry, name, size);
      if (!attribute || !mask_admits(entry.mask, *attribute)) continue;
      fill(entry, *attribute, host_name_to_dos(name), size);
      entry.current = name;
      return 0;
    }
    // Every name read is handled once, listed or not, so that a re-read always ends.
    entry.returned.reserve(entry.returned.size() + entry.pending.size());
    for (std::string& name : entry.pending) entry.returned.insert(std::move(name));
    entry.pending.clear();
    entry.pending_types.clear();
    entry.next = 0;
    // Run out: entries created meanwhile are still returned, as on DOS; a directory that
    // has not changed since its read holds none. The notices, where the listing has them,
    // name the new entries without a read of the whole directory.
    bool more = false;
    if (take_notices(entry)) {
      more = !entry.pending.empty();
    } else {
      more = !unchanged_since_read(entry) && read_matches(entry) && !entry.pending.empty();
    }
    if (!more) {
      entry.active = false;
      entry.pending.clear();
      entry.pending_types.clear();
      entry.next = 0;
      entry.held.release();
      entry.watch.release();
      return -1;
    }
  }
}

bool find_confirm(DirEntry& entry) {
  if (!entry.active || entry.current.empty()) return true;
  Sizes size;
  std::optional<uint8_t> attribute = attribute_of_name(entry, entry.current, size);
  if (!attribute || !mask_admits(entry.mask, *attribute)) return false;
  entry.attribute = *attribute;
  entry.size = size.size;
  entry.disk_size = size.disk;
  return true;
}

DirWatch::DirWatch(DirWatch&& other) noexcept : wd(other.wd) { other.wd = -1; }

DirWatch& DirWatch::operator=(DirWatch&& other) noexcept {
  if (this != &other) {
    release();
    wd = other.wd;
    other.wd = -1;
  }
  return *this;
}

DirWatch::~DirWatch() { release(); }

void DirWatch::release() {
  if (wd < 0) return;
  Notices& n = notices();
  sys::inotify_rm_watch(n.fd, wd);
  n.watches.erase(wd);
  wd = -1;
}

HeldDir::HeldDir(HeldDir&& other) noexcept : fd(other.fd) { other.fd = -1; }

HeldDir& HeldDir::operator=(HeldDir&& other) noexcept {
  if (this != &other) {
    release();
    fd = other.fd;
    other.fd = -1;
  }
  return *this;
}

HeldDir::~HeldDir() { release(); }

void HeldDir::release() {
  if (fd < 0) return;
  sys::close(fd);
  fd = -1;
  --held_dirs;
}

}  // namespace kelpo::platform
