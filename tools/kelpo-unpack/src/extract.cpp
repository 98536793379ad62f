#include "extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <optional>

#include "dest.h"
#include "gzip_check.h"
#include "safe_name.h"

namespace kelpo::tools::unpack {

volatile std::sig_atomic_t stop_requested = 0;

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;
// libarchive's error number for "no format recognised" (its ARCHIVE_ERRNO_FILE_FORMAT).
constexpr int kUnknownFormatErrno = EILSEQ;

struct Run {
  const Options& options;
  Outcome& out;
  Dest dest;
  int archive_fd = -1;
  archive* reader = nullptr;
  std::uint64_t archive_size = 0;
  // Member name as the archive spells it -> the file made for it, for hard links.
  std::map<std::string, std::string> files_by_member;
};

using Result = std::optional<Failure>;

Failure limit_failure(const std::string& text) {
  return {ExitCode::limit, "limit reached: " + text};
}

Result stop_check(Run& run) {
  if (stop_requested == 0) return std::nullopt;
  run.out.stop_signal = stop_requested;
  // The exit code is not used: the program ends by the signal itself.
  return Failure{ExitCode::damaged, "stopped by signal " + std::to_string(stop_requested)};
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a)
    return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}

// Called before `more` bytes are written: the limits count what is written, never the sizes
// an archive declares.
Result check_limits(Run& run, std::uint64_t more) {
  const Limits& lim = run.options.limits;
  const std::uint64_t total = run.out.bytes_written + more;
  if (lim.max_bytes != 0 && total > lim.max_bytes)
    return limit_failure("more than " + std::to_string(lim.max_bytes) +
                         " bytes to write (--max-bytes)");
  if (lim.max_ratio != 0 && total > lim.ratio_min_size &&
      total > saturating_mul(run.archive_size, lim.max_ratio))
    return limit_failure("more than " + std::to_string(lim.max_ratio) +
                         " bytes written per byte of the archive (--max-ratio)");
  struct statvfs vfs {};
  if (lim.min_free != 0 && ::fstatvfs(run.dest.fd, &vfs) == 0) {
    const std::uint64_t avail = saturating_mul(vfs.f_bavail, vfs.f_frsize);
    if (avail < lim.min_free || avail - lim.min_free < more)
      return limit_failure("DEST would keep less than " + std::to_string(lim.min_free) +
                           " bytes free (--min-free)");
  }
  return std::nullopt;
}

// Writes one block at `offset` of the file; a gap before it (a sparse member's hole) counts
// towards the limits like written bytes, as the scanner reads it all the same.
Result write_block(Run& run, int fd, const std::string& rel, const char* data, std::size_t len,
                   std::uint64_t offset, std::uint64_t& file_end) {
  const std::uint64_t end = offset + len;
  const std::uint64_t more = end > file_end ? end - file_end : 0;
  if (auto failure = check_limits(run, more)) return failure;
  while (len > 0) {
    const ssize_t n = ::pwrite(fd, data, len, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return write_failure(run.dest, rel, n < 0 ? errno : ENOSPC);
    data += n;
    len -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  run.out.bytes_written += more;
  file_end = std::max(file_end, end);
  return std::nullopt;
}

// `what` names the archive, or the member whose data is bad.
Failure damaged(const std::string& what, archive* reader) {
  const char* why = archive_error_string(reader);
  return {ExitCode::damaged, "damaged " + what + (why ? std::string(": ") + why : "")};
}

// Streams the member's data into fd; `written` receives the file's length.
Result stream_member(Run& run, archive_entry* entry, int fd, const std::string& rel,
                     const std::string& shown, std::uint64_t& written) {
  written = 0;
  for (;;) {
    if (auto stop = stop_check(run)) return stop;
    const void* block = nullptr;
    std::size_t len = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(run.reader, &block, &len, &offset);
    if (r == ARCHIVE_EOF) return std::nullopt;
    // A bad checksum comes only as a warning; the content is wrong all the same.
    if (r != ARCHIVE_OK) {
      if (archive_entry_is_encrypted(entry))
        return Failure{ExitCode::encrypted, "encrypted member: " + shown};
      return damaged("member " + shown, run.reader);
    }
    if (offset < 0) return damaged("member " + shown, run.reader);
    if (auto failure = write_block(run, fd, rel, static_cast<const char*>(block), len,
                                   static_cast<std::uint64_t>(offset), written))
      return failure;
  }
}

// A hard link becomes a copy of the file made for its target earlier in this run.
Result copy_file(Run& run, const std::string& from_rel, int fd, const std::string& rel) {
  const int src = open_created(run.dest, from_rel);
  if (src < 0) return write_failure(run.dest, from_rel, errno);
  std::uint64_t end = 0;
  Result result;
  char buf[kReadBlock];
  for (;;) {
    if ((result = stop_check(run))) break;
    const ssize_t n = ::read(src, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result = write_failure(run.dest, from_rel, errno);
      break;
    }
    if (n == 0) break;
    if ((result = write_block(run, fd, rel, buf, static_cast<std::size_t>(n), end, end))) break;
  }
  ::close(src);
  return result;
}

void note_not_created(Run& run, const std::string& text) {
  ++run.out.not_created;
  run.out.notes.push_back(text);
}

Result extract_file(Run& run, archive_entry* entry, const std::string& name) {
  const std::string shown = printable(name);
  const char* link = archive_entry_hardlink(entry);
  const bool has_data = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0;
  const auto target = link ? run.files_by_member.find(link) : run.files_by_member.end();
  if (link && target == run.files_by_member.end() && !has_data) {
    note_not_created(run, "hard link not created, its target is not in the archive: " + shown +
                              " -> " + printable(link));
    return std::nullopt;
  }
  std::vector<std::string> parts = safe_components(name);
  if (parts.empty()) parts.push_back(unnamed_member);
  const std::string leaf = parts.back();
  parts.pop_back();
  Failure failure;
  std::string dir_rel;
  const int dir_fd = enter_dirs(run.dest, parts, dir_rel, failure);
  if (dir_fd < 0) return failure;
  std::string rel;
  const int fd = create_file(run.dest, dir_fd, dir_rel, leaf, rel, failure);
  ::close(dir_fd);
  if (fd < 0) return failure;
  std::uint64_t written = 0;
  Result result = stream_member(run, entry, fd, rel, shown, written);
  if (!result && link && written == 0 && target != run.files_by_member.end())
    result = copy_file(run, target->second, fd, rel);
  if (::close(fd) != 0 && !result) result = write_failure(run.dest, rel, errno);
  if (result) return result;
  ++run.out.files;
  run.files_by_member[name] = rel;
  return std::nullopt;
}

Result extract_dir(Run& run, const std::string& name) {
  const std::vector<std::string> parts = safe_components(name);
  if (parts.empty()) return std::nullopt;
  Failure failure;
  std::string rel;
  const int fd = enter_dirs(run.dest, parts, rel, failure);
  if (fd < 0) return failure;
  ::close(fd);
  return std::nullopt;
}

const char* special_kind(mode_t type) {
  switch (type) {
    case AE_IFCHR: return "character device";
    case AE_IFBLK: return "block device";
    case AE_IFIFO: return "FIFO";
    case AE_IFSOCK: return "socket";
    default: return nullptr;
  }
}

std::string member_name(archive_entry* entry) {
  if (const char* utf8 = archive_entry_pathname_utf8(entry)) return utf8;
  if (const char* native = archive_entry_pathname(entry)) return native;
  return {};
}

Result extract_entry(Run& run, archive_entry* entry) {
  const std::string name = member_name(entry);
  const mode_t type = archive_entry_filetype(entry);
  if (type == AE_IFDIR) return extract_dir(run, name);
  if (type == AE_IFLNK) {
    const char* to = archive_entry_symlink(entry);
    note_not_created(run, "symbolic link not created: " + printable(name) + " -> " +
                              printable(to ? to : ""));
    return std::nullopt;
  }
  if (const char* kind = special_kind(type)) {
    note_not_created(run, std::string(kind) + " not created: " + printable(name));
    return std::nullopt;
  }
  return extract_file(run, entry, name);
}

// Formats that bid on the content of the file. Left out: mtree (its entries name files of
// the host, which would be copied into DEST), raw and empty (so that any file would pass as
// an archive), the streaming zip reader, which takes a zip whose central directory is cut off
// for whole, and warc, whose reader fails on members larger than its read-ahead.
void enable_formats(archive* reader) {
  archive_read_support_format_7zip(reader);
  archive_read_support_format_ar(reader);
  archive_read_support_format_cab(reader);
  archive_read_support_format_cpio(reader);
  archive_read_support_format_iso9660(reader);
  archive_read_support_format_lha(reader);
  archive_read_support_format_rar(reader);
  archive_read_support_format_rar5(reader);
  archive_read_support_format_tar(reader);
  archive_read_support_format_xar(reader);
  archive_read_support_format_zip_seekable(reader);
  // Compressions decoded inside the library; lzop, grzip and lrzip would run outside programs.
  archive_read_support_filter_bzip2(reader);
  archive_read_support_filter_compress(reader);
  archive_read_support_filter_gzip(reader);
  archive_read_support_filter_lz4(reader);
  archive_read_support_filter_lzip(reader);
  archive_read_support_filter_lzma(reader);
  archive_read_support_filter_rpm(reader);
  archive_read_support_filter_uu(reader);
  archive_read_support_filter_xz(reader);
  archive_read_support_filter_zstd(reader);
}

bool starts_with_zip_header(int fd) {
  char head[4];
  return ::pread(fd, head, sizeof head, 0) == 4 && std::memcmp(head, "PK\x03\x04", 4) == 0;
}

Result open_archive(Run& run) {
  const std::string& path = run.options.archive;
  // O_NONBLOCK: a FIFO given as ARCHIVE must not hang the open.
  run.archive_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (run.archive_fd < 0)
    return Failure{ExitCode::not_an_archive,
                   "cannot open ARCHIVE " + path + ": " + std::strerror(errno)};
  struct stat st {};
  if (::fstat(run.archive_fd, &st) != 0 || !S_ISREG(st.st_mode))
    return Failure{ExitCode::not_an_archive, "ARCHIVE is not a regular file: " + path};
  ::fcntl(run.archive_fd, F_SETFL, 0);
  run.archive_size = static_cast<std::uint64_t>(st.st_size);
  run.reader = archive_read_new();
  if (!run.reader) return Failure{ExitCode::not_an_archive, "out of memory"};
  enable_formats(run.reader);
  if (archive_read_open_fd(run.reader, run.archive_fd, kReadBlock) == ARCHIVE_OK)
    return std::nullopt;
  if (archive_errno(run.reader) != kUnknownFormatErrno)
    return damaged("archive " + path, run.reader);
  // A zip whose end (the central directory) is missing is a cut-off zip, not a non-archive.
  if (starts_with_zip_header(run.archive_fd))
    return Failure{ExitCode::damaged, "damaged archive " + path +
                                          ": zip without its central directory (cut short?)"};
  return Failure{ExitCode::not_an_archive, "not an archive of a known format: " + path};
}

Result read_entries(Run& run) {
  for (;;) {
    if (auto stop = stop_check(run)) return stop;
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(run.reader, &entry);
    if (r == ARCHIVE_EOF) return std::nullopt;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      if (archive_read_has_encrypted_entries(run.reader) == 1)
        return Failure{ExitCode::encrypted,
                       "encrypted archive: " + run.options.archive +
                           (archive_error_string(run.reader)
                                ? std::string(": ") + archive_error_string(run.reader)
                                : std::string())};
      return damaged("archive " + run.options.archive, run.reader);
    }
    const std::string shown = printable(member_name(entry));
    if (r == ARCHIVE_WARN && archive_error_string(run.reader))
      run.out.notes.push_back("warning: " + shown + ": " + archive_error_string(run.reader));
    const std::uint64_t max_entries = run.options.limits.max_entries;
    ++run.out.entries;
    if (max_entries != 0 && run.out.entries > max_entries)
      return limit_failure("more than " + std::to_string(max_entries) +
                           " entries (--max-entries)");
    if (archive_entry_is_encrypted(entry))
      return Failure{ExitCode::encrypted, "encrypted member: " + shown};
    if (auto failure = extract_entry(run, entry)) return failure;
  }
}

// After a sound run over a gzip-compressed archive: its trailers must match too. The check
// stops a little past what the run took out (headers and padding), so data that follows the
// archive inside the gzip stream cannot make it inflate without end.
Result check_gzip_trailers(Run& run) {
  if (!starts_with_gzip(run.archive_fd)) return std::nullopt;
  const std::uint64_t slack = 2048 * (run.out.entries + 1) + 16 * kMiB;
  const auto why = gzip_damage(run.archive_fd, run.out.bytes_written + slack);
  if (!why) return std::nullopt;
  return Failure{ExitCode::damaged, "damaged archive " + run.options.archive + ": " + *why};
}

}  // namespace

Outcome unpack(const Options& options) {
  Outcome out;
  Run run{options, out, {}, -1, nullptr, 0, {}};
  Result failure = open_dest(run.dest, options.dest);
  if (!failure) failure = open_archive(run);
  if (!failure) failure = read_entries(run);
  if (!failure) failure = check_gzip_trailers(run);
  if (failure) {
    remove_created(run.dest);
    out.code = failure->code;
    out.message = failure->message;
  }
  if (run.reader) archive_read_free(run.reader);
  if (run.archive_fd >= 0) ::close(run.archive_fd);
  close_dest(run.dest);
  return out;
}

}  // namespace kelpo::tools::unpack
