#include "readers/libarchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <new>

#include "readers/gzip_check.h"
#include "run_limits.h"
#include "safe_name.h"
#include "zip_layout.h"

namespace kelpo::tools::unpack {

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

// The suffixes of single compressed files, and what the name becomes without them (as gunzip,
// unxz and the others name what they write).
struct Suffix {
  const char* ext;
  const char* becomes;
};
// Compared without regard to case (DOS names); the tar forms come before ".gz" and ".z".
constexpr Suffix kCompressedSuffixes[] = {
    {".tgz", ".tar"}, {".taz", ".tar"}, {".tbz", ".tar"}, {".tbz2", ".tar"}, {".txz", ".tar"},
    {".tzst", ".tar"}, {".gz", ""}, {".bz2", ""}, {".xz", ""}, {".lzma", ""}, {".lz", ""},
    {".zst", ""}, {".lz4", ""}, {".z", ""},
};

bool ends_with_nocase(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    const unsigned char a = static_cast<unsigned char>(s[s.size() - suffix.size() + i]);
    const unsigned char b = static_cast<unsigned char>(suffix[i]);
    if (std::tolower(a) != std::tolower(b)) return false;
  }
  return true;
}

std::string base_name(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string single_file_name(const std::string& archive_path) {
  const std::string base = base_name(archive_path);
  for (const Suffix& s : kCompressedSuffixes) {
    const std::string ext = s.ext;
    if (base.size() > ext.size() && ends_with_nocase(base, ext))
      return base.substr(0, base.size() - ext.size()) + s.becomes;
  }
  return base;
}

namespace {

// Which of libarchive's readers bid: every one, or only the streaming zip reader (one zip
// entry read at its local header).
enum class Reading { all, zip_entry };

struct LibarchiveRun {
  explicit LibarchiveRun(Run& r) : run(r) {}
  Run& run;
  archive* reader = nullptr;
  bool raw = false;  // a single compressed file, read through the raw format
  Reading reading = Reading::all;
  std::string prefix;        // put before every member's name: a second reading of the file
  std::string name;          // the name of the one zip entry read at its local header
  std::uint64_t pos = 0;     // where that entry's reading goes on
  std::vector<char> block;   // its read buffer
  int format = 0;            // the format libarchive found
  std::string options;       // reader options ("iso9660:!joliet"), may be empty
};

bool is_unsupported_text(const char* why) {
  if (!why) return false;
  const std::string text = why;
  // The 7z reader names a coder it does not know (a newer filter) by its id.
  for (const char* word :
       {"nsupported", "not supported", "Unexpected codec ID", "Unknown codec ID"})
    if (text.find(word) != std::string::npos) return true;
  return false;
}

// RAR5 whose headers are encrypted (rar -hp) is "Encryption is not supported"; zip's strong
// encryption names its encryption too. Encrypted either way, whether or not it is decoded.
bool is_encryption_text(const char* why) {
  return why && (std::strstr(why, "ncryption") || std::strstr(why, "ncrypted"));
}

}  // namespace

Failure archive_failure(const std::string& what, archive* reader) {
  const char* why = archive_error_string(reader);
  const std::string tail = why ? std::string(": ") + why : "";
  const int err = archive_errno(reader);
  if (err == ENOMEM) return out_of_memory(what + tail);
  if (err == EIO || err == EACCES || err == EPERM)
    return {ExitCode::cannot_read, "cannot read " + what + tail};
  if (is_encryption_text(why)) return {ExitCode::encrypted, "encrypted " + what + tail};
  if (is_unsupported_text(why)) return {ExitCode::unsupported, "unsupported method in " + what + tail};
  return {ExitCode::damaged, "damaged " + what + tail};
}

namespace {

// Streams the member's data into fd; `written` receives the file's length.
Result stream_member(LibarchiveRun& la, archive_entry* entry, int fd, const std::string& rel,
                     const std::string& shown, std::uint64_t& written) {
  written = 0;
  for (;;) {
    if (auto stop = stop_check(la.run)) return stop;
    const void* block = nullptr;
    std::size_t len = 0;
    la_int64_t offset = 0;
    const int r = archive_read_data_block(la.reader, &block, &len, &offset);
    if (r == ARCHIVE_EOF) return std::nullopt;
    // A bad checksum comes only as a warning; the content is wrong all the same.
    if (r != ARCHIVE_OK) {
      if (archive_entry_is_encrypted(entry))
        return Failure{ExitCode::encrypted, "encrypted member: " + shown};
      return archive_failure("member " + shown, la.reader);
    }
    if (offset < 0) return archive_failure("member " + shown, la.reader);
    if (auto failure = write_block(la.run, fd, rel, static_cast<const char*>(block), len,
                                   static_cast<std::uint64_t>(offset), written))
      return failure;
  }
}

bool is_rar(int format) {
  const int base = format & ARCHIVE_FORMAT_BASE_MASK;
  return base == ARCHIVE_FORMAT_RAR || base == ARCHIVE_FORMAT_RAR_V5;
}

// A member whose data ends before its size ends in a hole (a sparse tar member, zisofs's
// zero blocks): the file gets its whole length, as the scanner must see the member. A RAR
// member has no holes: one that ends short goes on in the next volume of a multi-volume set,
// which is not here.
Result give_full_length(LibarchiveRun& la, int fd, const std::string& rel,
                        const std::string& shown, std::uint64_t size, std::uint64_t& written) {
  if (written >= size) return std::nullopt;
  if (is_rar(archive_format(la.reader)))
    return Failure{ExitCode::damaged,
                   "damaged archive " + la.run.options.archive + ": member " + shown +
                       " ends after " + std::to_string(written) + " of its " +
                       std::to_string(size) + " bytes: the rest is in the next volume, or cut off"};
  return extend_to(la.run, fd, rel, size, written);
}

// A hard link becomes a copy of the file made for its target earlier in this run.
Result copy_file(Run& run, const std::string& from_rel, int fd, const std::string& rel) {
  const int src = open_created(run.dest, from_rel);
  if (src < 0) return write_failure(run.dest, from_rel, errno);
  Result result = copy_into(run, src, from_rel, fd, rel);
  ::close(src);
  return result;
}

Result extract_file(LibarchiveRun& la, archive_entry* entry, const std::string& name) {
  Run& run = la.run;
  const std::string shown = printable(name);
  const char* link = archive_entry_hardlink(entry);
  const bool has_data = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0;
  const auto target = link ? run.files_by_member.find(link) : run.files_by_member.end();
  if (link && target == run.files_by_member.end() && !has_data) {
    note_not_created(run, "hard link not created, its target is not in the archive: " + shown +
                              " -> " + printable(link));
    return std::nullopt;
  }
  Failure failure;
  std::string rel;
  const int fd = create_member(run, name, rel, failure);
  if (fd < 0) return failure;
  std::uint64_t written = 0;
  Result result = stream_member(la, entry, fd, rel, shown, written);
  if (!result && link && written == 0 && target != run.files_by_member.end())
    result = copy_file(run, target->second, fd, rel);
  else if (!result && has_data)
    result = give_full_length(la, fd, rel, shown,
                              static_cast<std::uint64_t>(archive_entry_size(entry)), written);
  if (::close(fd) != 0 && !result) result = write_failure(run.dest, rel, errno);
  if (result) return result;
  ++run.out.files;
  run.files_by_member[name] = rel;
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

Result extract_entry(LibarchiveRun& la, archive_entry* entry) {
  // The raw format's one entry is the decompressed file, named after the archive.
  std::string name = la.raw ? single_file_name(la.run.options.archive)
                     : la.name.empty() ? member_name(entry) : la.name;
  if (!la.prefix.empty()) name = la.prefix + "/" + name;
  const mode_t type = archive_entry_filetype(entry);
  if (type == AE_IFDIR) return make_member_dir(la.run, name);
  if (type == AE_IFLNK) {
    const char* to = archive_entry_symlink(entry);
    note_not_created(la.run, "symbolic link not created: " + printable(name) + " -> " +
                                 printable(to ? to : ""));
    return std::nullopt;
  }
  if (const char* kind = special_kind(type)) {
    note_not_created(la.run, std::string(kind) + " not created: " + printable(name));
    return std::nullopt;
  }
  return extract_file(la, entry, name);
}

// Formats that bid on the content of the file. Left out: mtree (its entries name files of
// the host, which would be copied into DEST), empty (so that any file would pass as an
// archive), the streaming zip reader, which takes a zip whose central directory is cut off
// for whole, and warc, whose reader loses its place after a record longer than its read-ahead
// (WARC is read before libarchive's formats are tried, by warc.cpp). The raw
// format bids last, on anything: it is taken only when a compression filter was found.
void enable_formats(archive* reader, Reading reading) {
  if (reading == Reading::zip_entry) {
    archive_read_support_format_zip_streamable(reader);
    return;
  }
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
  archive_read_support_format_raw(reader);
  enable_filters(reader);
}

}  // namespace

// Compressions decoded inside the library; lzop, grzip and lrzip would run outside programs.
void enable_filters(archive* reader) {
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

namespace {

bool starts_with_zip_header(int fd) {
  char head[4];
  return ::pread(fd, head, sizeof head, 0) == 4 && std::memcmp(head, "PK\x03\x04", 4) == 0;
}

Failure not_an_archive(const Run& run) {
  // A zip whose end (the central directory) is missing is a cut-off zip, not a non-archive.
  if (starts_with_zip_header(run.archive_fd))
    return {ExitCode::damaged, "damaged archive " + run.options.archive +
                                   ": zip without its central directory (cut short?)"};
  return {ExitCode::not_an_archive, "not an archive of a known format: " + run.options.archive};
}

la_ssize_t read_from_pos(archive*, void* data, const void** buf) {
  auto* la = static_cast<LibarchiveRun*>(data);
  la->block.resize(kReadBlock);
  for (;;) {
    const ssize_t n = ::pread(la->run.archive_fd, la->block.data(), la->block.size(),
                              static_cast<off_t>(la->pos));
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) la->pos += static_cast<std::uint64_t>(n);
    *buf = la->block.data();
    return n;
  }
}

// A gzip that decompresses to itself (or compressions nested deeper than libarchive goes):
// a bomb of its kind, not a file of no known format.
bool is_too_deep(archive* reader) {
  const char* why = archive_error_string(reader);
  return why && std::strstr(why, "too many filters");
}

Result open_reader(LibarchiveRun& la) {
  la.reader = archive_read_new();
  if (!la.reader) return out_of_memory("archive " + la.run.options.archive);
  enable_formats(la.reader, la.reading);
  if (!la.options.empty() && archive_read_set_options(la.reader, la.options.c_str()) != ARCHIVE_OK)
    return archive_failure("archive " + la.run.options.archive, la.reader);
  if (la.reading == Reading::zip_entry) {
    if (archive_read_open(la.reader, &la, nullptr, read_from_pos, nullptr) == ARCHIVE_OK)
      return std::nullopt;
    return archive_failure("archive " + la.run.options.archive, la.reader);
  }
  if (::lseek(la.run.archive_fd, 0, SEEK_SET) != 0)
    return Failure{ExitCode::cannot_read, "cannot read ARCHIVE " + la.run.options.archive};
  if (archive_read_open_fd(la.reader, la.run.archive_fd, kReadBlock) == ARCHIVE_OK)
    return std::nullopt;
  if (archive_errno(la.reader) == EILSEQ && is_too_deep(la.reader))
    return too_deep_failure(la.run.options.archive);
  if (archive_errno(la.reader) == EILSEQ) return not_an_archive(la.run);
  return archive_failure("archive " + la.run.options.archive, la.reader);
}

Failure encrypted_archive(LibarchiveRun& la) {
  const char* why = archive_error_string(la.reader);
  return {ExitCode::encrypted,
          "encrypted archive: " + la.run.options.archive + (why ? std::string(": ") + why : "")};
}

Result read_entries(LibarchiveRun& la) {
  for (bool first = true;; first = false) {
    if (auto stop = stop_check(la.run)) return stop;
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(la.reader, &entry);
    if (r == ARCHIVE_EOF) return first && la.raw ? Result(not_an_archive(la.run)) : std::nullopt;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      if (archive_read_has_encrypted_entries(la.reader) == 1) return encrypted_archive(la);
      return archive_failure("archive " + la.run.options.archive, la.reader);
    }
    if (first) la.format = archive_format(la.reader);
    if (first && la.format == ARCHIVE_FORMAT_RAW) {
      // Only the "none" filter: a file that is neither an archive nor compressed.
      if (archive_filter_count(la.reader) <= 1) return not_an_archive(la.run);
      la.raw = true;
    }
    const std::string shown = printable(member_name(entry));
    if (r == ARCHIVE_WARN && archive_error_string(la.reader))
      la.run.out.notes.push_back("warning: " + shown + ": " + archive_error_string(la.reader));
    if (auto failure = count_entry(la.run)) return failure;
    if (archive_entry_is_encrypted(entry))
      return Failure{ExitCode::encrypted, "encrypted member: " + shown};
    if (auto failure = extract_entry(la, entry)) return failure;
    if (la.reading == Reading::zip_entry) return std::nullopt;
  }
}

Result read_libarchive(LibarchiveRun& la) {
  Result failure = open_reader(la);
  if (!failure) failure = read_entries(la);
  if (la.reader) archive_read_free(la.reader);
  la.reader = nullptr;
  return failure;
}

// A further reading of the file (what another unpacker would take out of it) that fails on the
// archive's content is left out and reported; only limits, DEST and stop signals end the run.
Result tolerate(Run& run, std::size_t made_before, const std::string& what, Result failure) {
  if (!failure) return failure;
  const ExitCode c = failure->code;
  if (c == ExitCode::limit || c == ExitCode::cannot_write || run.out.stop_signal != 0)
    return failure;
  remove_created_since(run.dest, made_before);
  run.out.notes.push_back(what + " left out: " + failure->message);
  return std::nullopt;
}

Result read_zip_entry(Run& run, const ZipEntryAt& at, const std::string& name,
                      const std::string& prefix) {
  LibarchiveRun la(run);
  la.reading = Reading::zip_entry;
  la.name = name;
  la.prefix = prefix;
  la.pos = at.offset;
  const std::size_t made_before = run.dest.created.size();
  return tolerate(run, made_before, "zip entry " + printable(name), read_libarchive(la));
}

bool same_content(int a, int b, std::uint64_t b_offset, std::uint64_t len) {
  std::vector<char> x(kReadBlock), y(kReadBlock);
  for (std::uint64_t done = 0; done < len;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kReadBlock, len - done));
    if (::pread(a, x.data(), n, static_cast<off_t>(done)) != static_cast<ssize_t>(n) ||
        ::pread(b, y.data(), n, static_cast<off_t>(b_offset + done)) != static_cast<ssize_t>(n) ||
        std::memcmp(x.data(), y.data(), n) != 0)
      return false;
    done += n;
  }
  return true;
}

// Whether the zip in the file is one of the members libarchive's reading wrote (a zip kept in
// a tar): KELPO unpacks that one in its turn, so it is no second reading of the file.
bool zip_is_a_member(const Run& run, const ZipLayout& layout) {
  const std::uint64_t len = layout.end - layout.start;
  for (const CreatedEntry& e : run.dest.created) {
    if (e.kind != EntryKind::file) continue;
    const int fd = open_created(run.dest, e.rel);
    if (fd < 0) continue;
    struct stat st {};
    const bool same = ::fstat(fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) == len &&
                      same_content(fd, run.archive_fd, layout.start, len);
    ::close(fd);
    if (same) return true;
  }
  return false;
}

// A zip whose central directory is encrypted lists nothing libarchive can read (it may even
// take the file for a zip of no entry): its content is encrypted.
Failure encrypted_directory(const Run& run) {
  return {ExitCode::encrypted, "encrypted archive: " + run.options.archive +
                                   ": the zip's central directory is encrypted"};
}

bool has_encrypted_directory(const Run& run) {
  return read_zip_layout(run.archive_fd, run.archive_size, run.options.limits.max_entries)
      .directory_encrypted;
}

// What unzip and 7z take out of the file beyond libarchive's reading: the central directory's
// name for an entry whose local header names it otherwise, and local entries the directory
// does not list. A file that libarchive read as some other format and that is a zip too (a tar
// with a zip after it or in it) is read as a zip as well, under "as-zip". (A file that is both
// a tar and a zip is always read as a tar first: libarchive's tar reader outbids its zip
// reader.)
Result read_other_readings(Run& run, int format) {
  const bool is_zip = (format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
  const ZipLayout layout =
      read_zip_layout(run.archive_fd, run.archive_size, run.options.limits.max_entries);
  if (!layout.found || (!is_zip && zip_is_a_member(run, layout))) return std::nullopt;
  if (layout.directory_encrypted) return encrypted_directory(run);
  const std::string prefix = is_zip ? "" : "as-zip";
  for (const ZipEntryAt& e : layout.listed) {
    if (is_zip && e.central_name == e.local_name) continue;
    if (auto failure = read_zip_entry(run, e, e.central_name, prefix)) return failure;
  }
  for (const ZipEntryAt& e : layout.unlisted)
    if (auto failure = read_zip_entry(run, e, e.local_name, prefix)) return failure;
  return std::nullopt;
}

// --- the other directory trees of an ISO image ---

// The readings of an ISO image: libarchive takes the Rock Ridge tree where there is one, else
// the Joliet tree, else the primary one; each option turns one of them off. A file may be
// listed in one tree only (hidden from the others), and every tree is read.
constexpr const char* kIsoTrees[] = {"", "iso9660:!rockridge", "iso9660:!joliet,!rockridge"};

// A file's content as far as telling the trees' files apart goes: one file listed in several
// trees is one extent of the image, the same bytes.
using Digest = std::pair<std::uint64_t, std::uint32_t>;  // size, CRC-32

// Walks the entries of one reading (with reader `options`) until on_entry fails or says it
// wants no more (returns false in `more`).
using EntryVisit = std::function<Result(LibarchiveRun&, std::size_t, archive_entry*, bool& more)>;
Result walk_reading(Run& run, const char* options, const EntryVisit& on_entry) {
  LibarchiveRun la(run);
  la.options = options;
  Result failure = open_reader(la);
  bool more = true;
  for (std::size_t index = 0; !failure && more; ++index) {
    if ((failure = stop_check(run))) break;
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(la.reader, &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
      failure = archive_failure("archive " + run.options.archive, la.reader);
      break;
    }
    failure = on_entry(la, index, entry, more);
  }
  if (la.reader) archive_read_free(la.reader);
  return failure;
}

// The digest of each regular file of one reading, by its index among the reading's entries.
Result digest_reading(Run& run, const char* options,
                      std::vector<std::pair<std::size_t, Digest>>& files) {
  return walk_reading(run, options, [&](LibarchiveRun& la, std::size_t index, archive_entry* entry,
                                        bool&) -> Result {
    if (archive_entry_filetype(entry) != AE_IFREG) return std::nullopt;
    Digest d{0, static_cast<std::uint32_t>(::crc32(0, nullptr, 0))};
    for (;;) {
      const void* block = nullptr;
      std::size_t len = 0;
      la_int64_t offset = 0;
      const int r = archive_read_data_block(la.reader, &block, &len, &offset);
      if (r == ARCHIVE_EOF) break;
      if (r != ARCHIVE_OK) return archive_failure("archive " + run.options.archive, la.reader);
      d.first += len;
      d.second = static_cast<std::uint32_t>(
          ::crc32(d.second, static_cast<const Bytef*>(block), static_cast<uInt>(len)));
    }
    files.push_back({index, d});
    return std::nullopt;
  });
}

// Extracts the entries `wanted` (indexes, ascending) of one reading, under its names.
Result extract_indexes(Run& run, const char* options, const std::vector<std::size_t>& wanted) {
  std::size_t next = 0;
  return walk_reading(run, options, [&](LibarchiveRun& la, std::size_t index, archive_entry* entry,
                                        bool& more) -> Result {
    if (index != wanted[next]) return std::nullopt;
    more = ++next < wanted.size();
    if (auto failure = count_entry(run)) return failure;
    return extract_entry(la, entry);
  });
}

// After the first reading: the files that another tree lists and the trees read before do
// not hold (by content) are extracted too, under that tree's names, numbered where a name is
// taken, as a zip's local entries that its directory does not list.
Result read_other_trees(Run& run) {
  std::map<Digest, std::uint64_t> held;
  for (const char* options : kIsoTrees) {
    std::vector<std::pair<std::size_t, Digest>> files;
    const std::size_t made_before = run.dest.created.size();
    const std::string what = std::string("ISO tree ") + (*options ? options : "(first)");
    if (auto failure = tolerate(run, made_before, what, digest_reading(run, options, files)))
      return failure;
    std::map<Digest, std::uint64_t> seen;
    std::vector<std::size_t> wanted;
    for (const auto& [index, digest] : files)
      if (++seen[digest] > held[digest]) wanted.push_back(index);
    for (const auto& [digest, count] : seen) held[digest] = std::max(held[digest], count);
    // The first reading was extracted whole already.
    if (options == kIsoTrees[0] || wanted.empty()) continue;
    if (auto failure = tolerate(run, made_before, what, extract_indexes(run, options, wanted)))
      return failure;
  }
  return std::nullopt;
}

bool is_iso(int format) {
  return (format & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ISO9660;
}

}  // namespace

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

Result read_with_libarchive(Run& run) {
  LibarchiveRun la(run);
  Result failure = read_libarchive(la);
  if (!failure) failure = check_gzip_trailers(run);
  if (!failure && is_iso(la.format)) failure = read_other_trees(run);
  if (!failure && !la.raw) failure = read_other_readings(run, la.format);
  if (failure && failure->code == ExitCode::damaged && has_encrypted_directory(run))
    return encrypted_directory(run);
  return failure;
}

}  // namespace kelpo::tools::unpack
