#include "sevenzip.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <string_view>
#include <vector>

#include "child.h"
#include "safe_name.h"
#include "sevenzip_listing.h"

#ifndef KELPO_UNPACK_7Z
#define KELPO_UNPACK_7Z "/usr/lib/p7zip/7z"
#endif

namespace kelpo::tools::unpack {

namespace {

// Debian's /usr/bin/7z is a shell script that execs this binary; the binary is run directly.
constexpr const char* kSevenZip = KELPO_UNPACK_7Z;
// Enough for 7z's largest dictionaries on a few threads; a bomb of memory ends there.
constexpr std::uint64_t kAddressSpace = 4 * kGiB;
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

std::optional<Failure> declared_limits(const Run& run, const Listing& l) {
  const Limits& lim = run.options.limits;
  if (lim.max_entries != 0 && l.entries > lim.max_entries)
    return limit_failure("more than " + std::to_string(lim.max_entries) +
                         " entries (--max-entries)");
  if (lim.max_bytes != 0 && l.declared > lim.max_bytes)
    return limit_failure("more than " + std::to_string(lim.max_bytes) +
                         " bytes to write (--max-bytes)");
  if (l.declared > ratio_quota(lim, run.archive_size)) return quota_failure(run);
  return std::nullopt;
}

// Stops the listing as soon as it says the run cannot succeed.
bool hear_listing(const Run& run, Listing& l, std::string_view line) {
  hear_listing_line(l, line);
  return !l.encrypted && !declared_limits(run, l);
}

ChildCommand sevenzip_command(const Run& run, std::vector<std::string> args, int cwd_fd) {
  ChildCommand command;
  command.argv = {kSevenZip};
  command.argv.insert(command.argv.end(), args.begin(), args.end());
  command.cwd_fd = cwd_fd;
  command.input_fd = run.archive_fd;
  const Limits& lim = run.options.limits;
  command.limits = {lim.max_bytes, lim.max_seconds, kAddressSpace, lim.max_seconds};
  return command;
}

std::string first_error(const Said& said) {
  return said.errors.empty() ? std::string() : ": " + printable(said.errors.front());
}

// How a 7z run that did not end well ends this run.
Failure child_failure(Run& run, const ChildEnd& end, const Said& said) {
  const std::string& archive = run.options.archive;
  if (end.stopped && stop_requested != 0) return *stop_check(run);
  if (end.timed_out || end.signal == SIGXCPU)
    return limit_failure("more than " + std::to_string(run.options.limits.max_seconds) +
                         " seconds (--max-seconds)");
  if (end.signal == SIGXFSZ)
    return limit_failure("more than " + std::to_string(run.options.limits.max_bytes) +
                         " bytes to write (--max-bytes)");
  if (end.exit_code == 8) return limit_failure("7z ran out of its memory limit");
  if (said.encrypted) return {ExitCode::encrypted, "encrypted archive: " + archive + first_error(said)};
  if (said.unsupported && !said.damaged)
    return {ExitCode::unsupported, "unsupported method in archive " + archive + first_error(said)};
  const std::string how = end.signal != 0 ? "7z ended by signal " + std::to_string(end.signal)
                                          : "7z exit code " + std::to_string(end.exit_code);
  return {ExitCode::damaged, "damaged archive " + archive + " (" + how + ")" + first_error(said)};
}

bool ended_well(const ChildEnd& end, const Said& said) {
  if (end.signal != 0 || end.timed_out || end.stopped) return false;
  if (end.exit_code == 0 || end.exit_code == 1) return !said.encrypted && !said.damaged;
  // 2 ("fatal error") also comes when only members that 7z would not write were left out.
  return end.exit_code == 2 && !said.encrypted && !said.damaged && !said.unsupported &&
         !said.not_created.empty();
}

// The listing pass: a failure when the listing already says the run cannot succeed; nullopt
// otherwise, with `l.type` empty or no archive type when 7z does not take the file for one.
Result list_archive(Run& run, Listing& l) {
  const ChildCommand command = sevenzip_command(run, {"l", "-slt", "-bd", "-p", "--", kArchiveArg}, -1);
  const ChildEnd end = run_child(command, [&](std::string_view line) {
    return hear_listing(run, l, line);
  });
  if (auto stop = stop_check(run)) return stop;
  if (!end.started || l.type.empty() || !is_archive_type(l.type)) return std::nullopt;
  if (l.encrypted || l.said.encrypted)
    return Failure{ExitCode::encrypted, "encrypted archive: " + run.options.archive +
                                            (l.encrypted ? "" : first_error(l.said))};
  if (auto failure = declared_limits(run, l)) return failure;
  if (end.stopped || end.timed_out || end.signal != 0 || (end.exit_code != 0 && end.exit_code != 1))
    return child_failure(run, end, l.said);
  return std::nullopt;
}

// --- moving what 7z made into DEST ---

struct Mover {
  Run& run;
  const std::string& private_name;
  const std::vector<std::string>& dangerous_links;
};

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
    } else if (S_ISREG(st.st_mode)) {
      result = move_file(m, dir_fd, name, rel);
    } else if (S_ISLNK(st.st_mode)) {
      drop_link(m, dir_fd, name, rel);
    } else {
      note_not_created(m.run, std::string(kind_of(st.st_mode)) + " not created: " + printable(rel));
      ::unlinkat(dir_fd, name.c_str(), 0);
    }
    if (result) return result;
  }
  return std::nullopt;
}

Result extract_into(Run& run, const Listing& l, const std::string& private_name) {
  const int dir_fd =
      ::openat(run.dest.fd, private_name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir_fd < 0) return write_failure(run.dest, private_name, errno);
  const ChildCommand command =
      sevenzip_command(run, {"x", "-y", "-bd", "-p", "-t" + l.type, "-o.", "--", kArchiveArg}, dir_fd);
  Said said;
  const ChildEnd end = run_child(command, [&](std::string_view line) {
    hear(said, line);
    return true;
  });
  Result result;
  if (!end.started) {
    result = Failure{ExitCode::unsupported, "cannot start 7z for " + run.options.archive};
  } else if (!ended_well(end, said)) {
    result = child_failure(run, end, said);
  } else {
    for (const std::string& line : said.not_created) note_not_created(run, line);
    Mover m{run, private_name, said.dangerous_links};
    result = move_tree(m, dir_fd, "");
  }
  ::close(dir_fd);
  return result;
}

}  // namespace

bool wants_fallback(const Failure& failure) {
  return failure.code == ExitCode::not_an_archive || failure.code == ExitCode::unsupported;
}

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
