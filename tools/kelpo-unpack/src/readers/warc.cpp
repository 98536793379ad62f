#include "readers/warc.h"

#include <archive.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "readers/libarchive.h"
#include "run_limits.h"
#include "safe_name.h"

namespace kelpo::tools::unpack {

namespace {

constexpr std::string_view kMagic = "WARC/";
constexpr std::size_t kReadBlock = 64 * 1024;
// A record's header is a few hundred bytes; a longer one is no WARC header.
constexpr std::size_t kMaxHeader = 64 * 1024;

// "WARC/1.0\r\n": the version line that begins every record (a tar whose first member is
// named "WARC/..." begins with those five bytes too).
bool is_version_line(const unsigned char* p, std::size_t n) {
  if (n < kMagic.size() || std::memcmp(p, kMagic.data(), kMagic.size()) != 0) return false;
  std::size_t i = kMagic.size(), digits = 0, dots = 0;
  for (; i < n && (std::isdigit(p[i]) || p[i] == '.'); ++i) (p[i] == '.' ? dots : digits) += 1;
  return dots == 1 && digits >= 2 && i + 1 < n && p[i] == '\r' && p[i + 1] == '\n';
}

bool inflates_to_warc(const unsigned char* in, std::size_t n) {
  unsigned char out[32];
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return false;
  zs.next_in = const_cast<unsigned char*>(in);
  zs.avail_in = static_cast<uInt>(n);
  zs.next_out = out;
  zs.avail_out = sizeof out;
  const int r = inflate(&zs, Z_SYNC_FLUSH);
  const std::size_t got = sizeof out - zs.avail_out;
  inflateEnd(&zs);
  return (r == Z_OK || r == Z_STREAM_END) && is_version_line(out, got);
}

// The archive's decompressed bytes, as libarchive's raw format gives them, read ahead in
// blocks.
struct Stream {
  archive* reader = nullptr;
  std::string what;  // "archive NAME", for a failure of the reader
  std::string buf;
  std::size_t pos = 0;
  bool at_end = false;
  Result failure;

  std::size_t available() const { return buf.size() - pos; }

  // Reads one more block; false at the end of the data or on a failure (then `failure`).
  bool fill() {
    if (at_end) return false;
    buf.erase(0, pos);
    pos = 0;
    const std::size_t had = buf.size();
    buf.resize(had + kReadBlock);
    const la_ssize_t n = archive_read_data(reader, buf.data() + had, kReadBlock);
    buf.resize(had + static_cast<std::size_t>(std::max<la_ssize_t>(n, 0)));
    if (n < 0) failure = archive_failure(what, reader);
    if (n <= 0) at_end = true;
    return n > 0;
  }
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A field's value from the header's lines ("Name: value"), empty when it is not there.
std::string field(std::string_view header, std::string_view name) {
  const std::string want = lower(name) + ":";
  for (std::size_t at = 0; at < header.size();) {
    std::size_t eol = header.find("\r\n", at);
    if (eol == std::string_view::npos) eol = header.size();
    const std::string_view line = header.substr(at, eol - at);
    if (line.size() >= want.size() && lower(line.substr(0, want.size())) == want) {
      std::string_view value = line.substr(want.size());
      auto blank = [](char c) { return c == ' ' || c == '\t'; };
      while (!value.empty() && blank(value.front())) value.remove_prefix(1);
      while (!value.empty() && blank(value.back())) value.remove_suffix(1);
      return std::string(value);
    }
    at = eol + 2;
  }
  return {};
}

std::optional<std::uint64_t> content_length(std::string_view header) {
  const std::string text = field(header, "Content-Length");
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

// The member's name: the target URI without its scheme ("http://host/a/b" gives
// "host/a/b"); the name rewriting makes any text safe.
std::string member_name_of(const std::string& uri) {
  const std::size_t scheme = uri.find("://");
  return scheme == std::string::npos ? uri : uri.substr(scheme + 3);
}

Failure damaged(const Run& run, const std::string& why) {
  return {ExitCode::damaged, "damaged archive " + run.options.archive + ": " + why};
}

// Moves `len` bytes of content into fd (or past them, when fd < 0).
Result take_content(Run& run, Stream& in, std::uint64_t len, int fd, const std::string& rel) {
  std::uint64_t end = 0;
  while (len > 0) {
    if (auto stop = stop_check(run)) return stop;
    if (in.available() == 0 && !in.fill())
      return in.failure ? in.failure : damaged(run, "a record is cut short");
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(len, in.available()));
    if (fd >= 0)
      if (auto failure = write_block(run, fd, rel, in.buf.data() + in.pos, n, end, end))
        return failure;
    in.pos += n;
    len -= n;
  }
  return std::nullopt;
}

Result write_record(Run& run, Stream& in, const std::string& uri, std::uint64_t len) {
  Failure failure;
  std::string rel;
  const int fd = create_member(run, member_name_of(uri), rel, failure);
  if (fd < 0) return failure;
  Result result = take_content(run, in, len, fd, rel);
  if (::close(fd) != 0 && !result) result = write_failure(run.dest, rel, errno);
  if (!result) ++run.out.files;
  return result;
}

// The header up to the blank line that ends it, taken out of the stream; nullopt at the end
// of the data (after any line breaks that end the last record).
Result next_header(Run& run, Stream& in, std::optional<std::string>& header) {
  header.reset();
  for (;;) {
    while (in.available() > 0 && (in.buf[in.pos] == '\r' || in.buf[in.pos] == '\n')) ++in.pos;
    if (in.available() > 0 || !in.fill()) break;
  }
  if (in.available() == 0) return in.failure;
  for (;;) {
    const std::size_t end = in.buf.find("\r\n\r\n", in.pos);
    if (end != std::string::npos) {
      header = in.buf.substr(in.pos, end + 2 - in.pos);
      in.pos = end + 4;
      break;
    }
    if (in.available() > kMaxHeader) return damaged(run, "a record header does not end");
    if (!in.fill()) return in.failure ? in.failure : damaged(run, "a record header is cut short");
  }
  if (!header->starts_with(kMagic)) return damaged(run, "a record does not begin with WARC/");
  return std::nullopt;
}

Result read_records(Run& run, Stream& in) {
  for (;;) {
    if (auto stop = stop_check(run)) return stop;
    std::optional<std::string> header;
    if (auto failure = next_header(run, in, header)) return failure;
    if (!header) return std::nullopt;
    if (auto failure = count_entry(run)) return failure;
    const auto len = content_length(*header);
    if (!len) return damaged(run, "a record has no valid Content-Length");
    // Resource and response records hold the downloads; the others (request, metadata,
    // warcinfo, revisit) describe the crawl.
    const std::string type = lower(field(*header, "WARC-Type"));
    const std::string uri = field(*header, "WARC-Target-URI");
    Result result = (type == "resource" || type == "response")
                        ? write_record(run, in, uri, *len)
                        : take_content(run, in, *len, -1, {});
    if (result) return result;
  }
}

}  // namespace

bool starts_like_warc(int fd) {
  unsigned char head[512];
  const ssize_t n = ::pread(fd, head, sizeof head, 0);
  if (n < 2) return false;
  if (is_version_line(head, static_cast<std::size_t>(n))) return true;
  return head[0] == 0x1f && head[1] == 0x8b && inflates_to_warc(head, static_cast<std::size_t>(n));
}

Result read_warc(Run& run) {
  Stream in;
  in.what = "archive " + run.options.archive;
  in.reader = archive_read_new();
  if (!in.reader) return out_of_memory(in.what);
  archive_read_support_format_raw(in.reader);
  enable_filters(in.reader);
  Result result;
  archive_entry* entry = nullptr;
  if (::lseek(run.archive_fd, 0, SEEK_SET) != 0 ||
      archive_read_open_fd(in.reader, run.archive_fd, kReadBlock) != ARCHIVE_OK ||
      archive_read_next_header(in.reader, &entry) != ARCHIVE_OK)
    result = archive_failure(in.what, in.reader);
  else
    result = read_records(run, in);
  archive_read_free(in.reader);
  return result;
}

}  // namespace kelpo::tools::unpack
