#include "readers/sevenzip.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

#include "system/child.h"
#include "run_limits.h"
#include "safe_name.h"
#include "sevenzip_listing.h"

#ifndef KELPO_UNPACK_7Z
#define KELPO_UNPACK_7Z "/usr/lib/p7zip/7z"
#endif

namespace kelpo::tools::unpack {

namespace {

// Debian's /usr/bin/7z is a shell script that execs this binary; the binary is run directly.
constexpr const char* kSevenZip = KELPO_UNPACK_7Z;
// The archive reaches 7z as descriptor 3, by this name: 7z finds the type from the content
// alone, and a name of the archive's choosing never becomes an argument.
constexpr const char* kArchiveArg = "/dev/fd/3";

// 7z's types that hold members. Left out: what 7z takes out of programs and media (PE, ELF,
// Mach-O, TE, COFF, FLV, SWF, UEFI images), which would make every program an archive; the
// single compressed streams, which libarchive reads; Base64 and Intel hex text, hashes, split
// volumes.
constexpr std::array<std::string_view, 38> kArchiveTypes = {
    "7z",   "apfs", "apm",  "ar",       "arj",      "cab",   "chm",  "compound", "cpio", "cramfs",
    "dmg",  "ext",  "fat",  "gpt",      "hfs",      "hxs",   "iso",  "lp",       "lzh",  "mbr",
    "mslz", "nsis", "ntfs", "qcow",     "rar",      "rar5",  "rpm",  "sparse",   "squashfs",
    "tar",  "udf",  "vdi",  "vhd",      "vhdx",     "vmdk",  "wim",  "xar",      "zip"};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_archive_type(std::string_view type) {
  const std::string t = lower(type);
  return std::find(kArchiveTypes.begin(), kArchiveTypes.end(), t) != kArchiveTypes.end();
}

// Stops the listing as soon as it says the run cannot succeed.
bool hear_listing(const Run& run, Listing& l, const FreeSpace& room, std::string_view line) {
  hear_listing_line(l, line);
  return !l.encrypted && !check_listing(run, l, room);
}

ChildCommand sevenzip_command(const Run& run, std::vector<std::string> args, int cwd_fd) {
  ChildCommand command;
  command.argv = {kSevenZip};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.cwd_fd = cwd_fd;
  command.input_fd = run.archive_fd;
  command.limits = sevenzip_limits(run.options.limits);
  return command;
}

std::string first_error(const Said& said) {
  return said.errors.empty() ? std::string() : ": " + printable(said.errors.front());
}

// How a 7z run that did not end well ends this run.
Failure child_failure(Run& run, const ChildEnd& end, const Said& said) {
  const std::string& archive = run.options.archive;
  if (end.stopped && stop_requested != 0) return *stop_check(run);
  if (end.timed_out || end.signal == SIGXCPU) return max_seconds_failure(run.options.limits);
  if (end.signal == SIGXFSZ) return max_bytes_to_write_failure(run.options.limits);
  if (end.exit_code == 8) return sevenzip_memory_failure();
  // The watch stops 7z before the file system is full; this is its slip (another writer).
  if (said.full) {
    if (run.options.limits.min_free != 0)
      return filled_while_7z_wrote_failure();
    return write_failure(run.dest, ".", ENOSPC);
  }
  if (said.encrypted) return {ExitCode::encrypted, "encrypted archive: " + archive + first_error(said)};
  if (said.unsupported && !said.damaged)
    return {ExitCode::unsupported, "unsupported method in archive " + archive + first_error(said)};
  const std::string how = end.signal != 0 ? "7z ended by signal " + std::to_string(end.signal)
                                          : "7z exit code " + std::to_string(end.exit_code);
  return {ExitCode::damaged, "damaged archive " + archive + " (" + how + ")" + first_error(said)};
}

bool ended_well(const ChildEnd& end, const Said& said) {
  if (end.signal != 0 || end.timed_out || end.stopped || said.full) return false;
  if (end.exit_code == 0 || end.exit_code == 1) return !said.encrypted && !said.damaged;
  // 2 ("fatal error") also comes when only members that 7z would not write were left out.
  return end.exit_code == 2 && !said.encrypted && !said.damaged && !said.unsupported &&
         (!said.not_created.empty() || said.unwritten != 0);
}

// --- watching 7z while it writes ---

std::vector<std::string> names_in(int dir_fd);

// Bytes the regular files below dir_fd hold, never following a link.
std::uint64_t bytes_below(int dir_fd) {
  std::uint64_t total = 0;
  for (const std::string& name : names_in(dir_fd)) {
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) total += static_cast<std::uint64_t>(st.st_size);
    if (!S_ISDIR(st.st_mode)) continue;
    const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    total += bytes_below(fd);
    ::close(fd);
  }
  return total;
}

// Holds --min-free and --max-bytes while 7z writes into the private directory (`dir_fd`):
// asked every few milliseconds, it says stop once the file system keeps less than the floor,
// or once what the private directory holds and what DEST got already pass --max-bytes.
// The free space is looked at each time; the private directory is walked only when the file
// system lost more than --max-bytes leaves, and then at most every 100 ms.
class Watch {
 public:
  // `scratch`, when not -1, is a file without a name there that 7z writes too.
  Watch(Run& run, int dir_fd, int scratch = -1)
      : run_(run), dir_fd_(dir_fd), scratch_(scratch), start_avail_(avail()) {}

  bool keep_going() {
    struct statvfs vfs {};
    if (::fstatvfs(dir_fd_, &vfs) != 0) return true;
    const auto frsize = static_cast<std::uint64_t>(vfs.f_frsize);
    const std::uint64_t now_avail = static_cast<std::uint64_t>(vfs.f_bavail) * frsize;
    const std::uint64_t fs_size = static_cast<std::uint64_t>(vfs.f_blocks) * frsize;
    if (auto failure = check_floor(run_, now_avail, fs_size)) return stop(*failure);
    const std::uint64_t left = bytes_left_to_write(run_);
    const std::uint64_t lost = start_avail_ > now_avail ? start_avail_ - now_avail : 0;
    const auto now = std::chrono::steady_clock::now();
    if (lost <= left || now - last_walk_ < std::chrono::milliseconds(100)) return true;
    last_walk_ = now;
    struct stat st {};
    const std::uint64_t unnamed =
        scratch_ >= 0 && ::fstat(scratch_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
    if (bytes_below(dir_fd_) + unnamed > left)
      return stop(max_bytes_to_write_failure(run_.options.limits));
    return true;
  }

  const Result& failure() const { return failure_; }

 private:
  std::uint64_t avail() const {
    struct statvfs vfs {};
    if (::fstatvfs(dir_fd_, &vfs) != 0) return 0;
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
  }
  bool stop(Failure f) {
    failure_ = std::move(f);
    return false;
  }

  Run& run_;
  int dir_fd_;
  int scratch_;
  std::uint64_t start_avail_;
  std::chrono::steady_clock::time_point last_walk_{};
  Result failure_;
};

// Runs 7z with the watch on the private directory.
ChildEnd run_watched(ChildCommand command, Watch& watch,
                     const std::function<bool(std::string_view)>& on_line) {
  command.keep_going = [&watch] { return watch.keep_going(); };
  return run_child(command, on_line);
}

// The listing pass: a failure when the listing already says the run cannot succeed; nullopt
// otherwise, with `l.type` empty or no archive type when 7z does not take the file for one.
Result list_archive(Run& run, Listing& l) {
  const ChildCommand command = sevenzip_command(run, {"l", "-slt", "-bd", "-p", "--", kArchiveArg}, -1);
  const FreeSpace room = free_space(run, run.dest.fd);
  const ChildEnd end = run_child(command, [&](std::string_view line) {
    return hear_listing(run, l, room, line);
  });
  if (auto stop = stop_check(run)) return stop;
  if (!end.started || l.type.empty() || !is_archive_type(l.type)) return std::nullopt;
  if (l.encrypted || l.said.encrypted)
    return Failure{ExitCode::encrypted, "encrypted archive: " + run.options.archive +
                                            (l.encrypted ? "" : first_error(l.said))};
  if (auto failure = check_listing(run, l, room)) return failure;
  if (end.stopped || end.timed_out || end.signal != 0 || (end.exit_code != 0 && end.exit_code != 1))
    return child_failure(run, end, l.said);
  mark_unmarked_folders(l);
  return std::nullopt;
}

// --- moving what 7z made into DEST ---

struct Mover {
  Run& run;
  const std::string& private_name;
  const std::vector<std::string>& dangerous_links;
  // The files that reached DEST, by their name rewritten as in DEST (before numbering).
  std::map<std::string, std::uint64_t> moved = {};
  // The links and special files 7z made, by the same names (dropped and reported).
  std::map<std::string, std::uint64_t> others = {};
};

// A name as the listing and the written tree are compared by: rewritten as in DEST, and with
// a line break as "_", which is how 7z's listing shows it (the file it writes keeps it).
std::string member_key(std::string_view name) {
  std::string key;
  for (const std::string& part : safe_components(name)) key = join_rel(key, part);
  std::replace(key.begin(), key.end(), '\n', '_');
  return key;
}

bool is_link_placeholder(const Mover& m, const std::string& rel, const struct stat& st) {
  return st.st_size == 0 && std::find(m.dangerous_links.begin(), m.dangerous_links.end(), rel) !=
                                m.dangerous_links.end();
}

Result move_tree(Mover& m, int dir_fd, const std::string& prefix);

std::vector<std::string> names_in(int dir_fd) {
  std::vector<std::string> names;
  const int fd = ::dup(dir_fd);
  if (fd < 0) return names;
  DIR* d = ::fdopendir(fd);
  if (!d) {
    ::close(fd);
    return names;
  }
  while (const dirent* e = ::readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.emplace_back(e->d_name);
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

const char* kind_of(mode_t mode) {
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISSOCK(mode)) return "socket";
  return "special file";
}

Failure private_failure(const Mover& m, const std::string& rel, int error) {
  return write_failure(m.run.dest, join_rel(m.private_name, rel), error);
}

// A regular file 7z made: its setuid and setgid bits are cleared and the owner may read it;
// its content (one copy for each of its names, when it has several) is copied into DEST.
Result move_file(Mover& m, int dir_fd, const std::string& name, const std::string& rel) {
  if (::fchmodat(dir_fd, name.c_str(), S_IRUSR | S_IWUSR, 0) != 0)
    return private_failure(m, rel, errno);
  const int src = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (src < 0) return private_failure(m, rel, errno);
  struct stat st {};
  Result result;
  if (::fstat(src, &st) != 0 || !S_ISREG(st.st_mode)) {
    result = private_failure(m, rel, EINVAL);
  } else {
    Failure failure;
    std::string out_rel;
    const int fd = create_member(m.run, rel, out_rel, failure);
    if (fd < 0) {
      result = failure;
    } else {
      result = copy_into(m.run, src, rel, fd, out_rel);
      if (::close(fd) != 0 && !result) result = write_failure(m.run.dest, out_rel, errno);
      if (!result) ++m.run.out.files;
      if (!result) ++m.moved[member_key(rel)];
    }
  }
  ::close(src);
  // The copy is in DEST: the private one goes at once, so the two never fill the disk twice.
  ::unlinkat(dir_fd, name.c_str(), 0);
  return result;
}

Result move_dir(Mover& m, int dir_fd, const std::string& name, const std::string& rel) {
  // 7z may have restored a mode that keeps even the owner out.
  ::fchmodat(dir_fd, name.c_str(), S_IRWXU, 0);
  if (auto failure = make_member_dir(m.run, rel)) return failure;
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return private_failure(m, rel, errno);
  Result result = move_tree(m, fd, rel);
  ::close(fd);
  return result;
}

void drop_link(Mover& m, int dir_fd, const std::string& name, const std::string& rel) {
  std::array<char, 4096> target{};
  const ssize_t n = ::readlinkat(dir_fd, name.c_str(), target.data(), target.size() - 1);
  const std::string to = n > 0 ? std::string(target.data(), static_cast<std::size_t>(n)) : "";
  note_not_created(m.run, "symbolic link not created: " + printable(rel) + " -> " + printable(to));
  ::unlinkat(dir_fd, name.c_str(), 0);
}

// Every entry is looked at with lstat and opened with O_NOFOLLOW; no link is ever followed.
Result move_tree(Mover& m, int dir_fd, const std::string& prefix) {
  for (const std::string& name : names_in(dir_fd)) {
    const std::string rel = join_rel(prefix, name);
    if (auto stop = stop_check(m.run)) return stop;
    struct stat st {};
    if (::fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
      return private_failure(m, rel, errno);
    if (auto failure = count_entry(m.run)) return failure;
    Result result;
    if (S_ISDIR(st.st_mode)) {
      result = move_dir(m, dir_fd, name, rel);
    } else if (S_ISREG(st.st_mode) && is_link_placeholder(m, rel, st)) {
      ::unlinkat(dir_fd, name.c_str(), 0);
      ++m.others[member_key(rel)];
    } else if (S_ISREG(st.st_mode)) {
      result = move_file(m, dir_fd, name, rel);
    } else if (S_ISLNK(st.st_mode)) {
      drop_link(m, dir_fd, name, rel);
      ++m.others[member_key(rel)];
    } else {
      ++m.others[member_key(rel)];
      note_not_created(m.run, std::string(kind_of(st.st_mode)) + " not created: " + printable(rel));
      ::unlinkat(dir_fd, name.c_str(), 0);
    }
    if (result) return result;
  }
  return std::nullopt;
}

// --- members 7z's extraction lost ---

std::uint64_t count_of(const std::map<std::string, std::uint64_t>& counts,
                       const std::string& key) {
  const auto it = counts.find(key);
  return it == counts.end() ? 0 : it->second;
}

// The regular members of the listing that did not reach DEST: the first ones of a name that
// later members of that name overwrote (7z's -y keeps the last), one below a name that a file
// or a link took, one whose name the host refuses. A link or special file 7z made stands for
// a member of its name only beyond those the listing shows as such (some types list no
// attributes, so their links look like files there).
std::vector<std::size_t> missing_members(const Listing& l, const Mover& m) {
  std::map<std::string, std::uint64_t> regular;
  std::map<std::string, std::uint64_t> other;
  for (const ListedEntry& e : l.members)
    if (!e.folder) ++(e.regular ? regular : other)[member_key(e.path)];
  std::map<std::string, std::uint64_t> seen;
  std::vector<std::size_t> missing;
  for (std::size_t i = 0; i < l.members.size(); ++i) {
    if (!l.members[i].regular) continue;
    const std::string key = member_key(l.members[i].path);
    const std::uint64_t made_others = count_of(m.others, key);
    const std::uint64_t arrived =
        count_of(m.moved, key) + made_others - std::min(made_others, count_of(other, key));
    const std::uint64_t all = regular[key];
    if (seen[key]++ < all - std::min(all, arrived)) missing.push_back(i);
  }
  return missing;
}

// A file for 7z's standard output in the private directory, without a name.
int open_scratch(int dir_fd) {
  int fd = ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  for (unsigned i = 0; fd < 0 && i < 1000; ++i) {
    const std::string name = ".kelpo-scratch-" + std::to_string(i);
    fd = ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) ::unlinkat(dir_fd, name.c_str(), 0);
    else if (errno != EEXIST) break;
  }
  return fd;
}

Failure lost_member(const Run& run, const std::string& path, const std::string& why) {
  return {ExitCode::damaged, "member " + printable(path) + " of archive " + run.options.archive +
                                 " did not reach DEST: " + why};
}

// Copies `len` bytes at `offset` of src into the new member file `rel`.
Result copy_piece(Run& run, int src, std::uint64_t offset, std::uint64_t len,
                  const std::string& name) {
  Failure failure;
  std::string rel;
  const int fd = create_member(run, name, rel, failure);
  if (fd < 0) return failure;
  std::vector<char> buf(64 * 1024);
  std::uint64_t end = 0;
  Result result;
  while (!result && end < len) {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), len - end));
    const ssize_t n = ::pread(src, buf.data(), want, static_cast<off_t>(offset + end));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      result = write_failure(run.dest, rel, n < 0 ? errno : EIO);
      break;
    }
    result = write_block(run, fd, rel, buf.data(), static_cast<std::size_t>(n), end, end);
  }
  if (::close(fd) != 0 && !result) result = write_failure(run.dest, rel, errno);
  if (!result) ++run.out.files;
  return result;
}

// Takes the members `wanted` (all named `path`) out of the archive once more, with
// `7z e -so`: 7z writes every entry the name matches (the name itself, and what lies below it)
// one after another, in the listing's order, so each member is the piece its listed size
// gives. Each goes into DEST under its name rewritten and numbered as any member's.
Result fetch_members(Run& run, const Listing& l, const std::vector<std::size_t>& sorted,
                     int dir_fd, const std::string& path, const std::vector<std::size_t>& wanted) {
  // The entries whose data 7z writes, in its order: `path` and what lies below it.
  std::vector<std::size_t> output;
  const std::string below = path + "/";
  const auto by_path = [&](std::size_t i, const std::string& p) { return l.members[i].path < p; };
  for (auto it = std::lower_bound(sorted.begin(), sorted.end(), path, by_path);
       it != sorted.end() && l.members[*it].path == path; ++it)
    output.push_back(*it);
  for (auto it = std::lower_bound(sorted.begin(), sorted.end(), below, by_path);
       it != sorted.end() && l.members[*it].path.starts_with(below); ++it)
    output.push_back(*it);
  std::erase_if(output, [&](std::size_t i) { return l.members[i].folder; });
  std::sort(output.begin(), output.end());
  const int scratch = open_scratch(dir_fd);
  if (scratch < 0) return write_failure(run.dest, ".", errno);
  ChildCommand command = sevenzip_command(
      run, {"e", "-so", "-spd", "-bd", "-p", "-t" + l.type, "--", kArchiveArg, path}, dir_fd);
  command.output_fd = scratch;
  Watch watch(run, dir_fd, scratch);
  Said said;
  const ChildEnd end = run_watched(command, watch, [&](std::string_view line) {
    hear(said, line);
    return true;
  });
  Result result;
  struct stat st {};
  if (watch.failure()) {
    result = watch.failure();
  } else if (!end.started || !ended_well(end, said)) {
    result = end.started ? child_failure(run, end, said)
                         : Failure{ExitCode::unsupported, "cannot start 7z for " + run.options.archive};
  } else if (::fstat(scratch, &st) != 0) {
    result = write_failure(run.dest, ".", errno);
  } else {
    const auto length = static_cast<std::uint64_t>(st.st_size);
    std::uint64_t listed = 0;
    bool known = true;
    for (std::size_t i : output) {
      known = known && l.members[i].size_known;
      listed += std::min(l.members[i].size, ~std::uint64_t{0} - listed);
    }
    if (output.size() == 1 && !known) listed = length;  // one member, all of the output
    if (!known && output.size() > 1)
      result = lost_member(run, path, "7z lists no size for it beside others of its name");
    else if (listed != length)
      result = lost_member(run, path, "7z gave " + std::to_string(length) +
                                          " bytes, its listing " + std::to_string(listed));
    std::uint64_t offset = 0;
    for (std::size_t k = 0; !result && k < output.size(); ++k) {
      const std::uint64_t size = output.size() == 1 ? length : l.members[output[k]].size;
      if (std::binary_search(wanted.begin(), wanted.end(), output[k])) {
        result = count_entry(run);
        if (!result) result = copy_piece(run, scratch, offset, size, path);
      }
      offset += size;
    }
  }
  ::close(scratch);
  return result;
}

// Every regular member of the listing reaches DEST, or the run fails naming the first one
// that cannot.
Result fetch_missing(Run& run, const Listing& l, int dir_fd, const Mover& m) {
  std::map<std::string, std::vector<std::size_t>> by_path;
  for (std::size_t i : missing_members(l, m)) by_path[l.members[i].path].push_back(i);
  if (by_path.empty()) return std::nullopt;
  // The listing's indexes by path, to find what a name matches.
  std::vector<std::size_t> sorted(l.members.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) {
    return l.members[a].path < l.members[b].path;
  });
  for (const auto& [path, wanted] : by_path)
    if (auto failure = fetch_members(run, l, sorted, dir_fd, path, wanted)) return failure;
  return std::nullopt;
}

Result extract_into(Run& run, const Listing& l, const std::string& private_name) {
  const int dir_fd =
      ::openat(run.dest.fd, private_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return write_failure(run.dest, private_name, errno);
  const ChildCommand command =
      sevenzip_command(run, {"x", "-y", "-bd", "-p", "-t" + l.type, "-o.", "--", kArchiveArg}, dir_fd);
  Watch watch(run, dir_fd);
  Said said;
  const ChildEnd end = run_watched(command, watch, [&](std::string_view line) {
    hear(said, line);
    return true;
  });
  Result result;
  if (watch.failure()) {
    result = watch.failure();
  } else if (!end.started) {
    result = Failure{ExitCode::unsupported, "cannot start 7z for " + run.options.archive};
  } else if (!ended_well(end, said)) {
    result = child_failure(run, end, said);
  } else {
    for (const std::string& line : said.not_created) note_not_created(run, line);
    Mover m{run, private_name, said.dangerous_links};
    result = move_tree(m, dir_fd, "");
    if (!result) result = fetch_missing(run, l, dir_fd, m);
  }
  ::close(dir_fd);
  return result;
}

}  // namespace

Result read_with_7z(Run& run, const Failure& library_failure) {
  if (::access(kSevenZip, X_OK) != 0) return library_failure;
  Listing listing;
  if (auto failure = list_archive(run, listing)) return failure;
  if (listing.type.empty() || !is_archive_type(listing.type)) return library_failure;
  Failure failure;
  const auto private_name = make_private_dir(run.dest, failure);
  if (!private_name) return failure;
  run.dest.reserved = *private_name;
  Result result = extract_into(run, listing, *private_name);
  remove_tree_at(run.dest.fd, *private_name);
  run.dest.reserved.clear();
  return result;
}

}  // namespace kelpo::tools::unpack
