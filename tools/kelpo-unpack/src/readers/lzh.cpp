/*
 * Decodes an LZH archive with liblhasa in one forward pass. The driver rewinds the descriptor,
 * wraps it in a liblhasa stream and reader, then counts and extracts each header in archive order.
 * A regular member is decoded block by block into a newly created file while a length and a CRC
 * build up, and both are compared with the header at the end. An empty Result means success
 * throughout, so the first failure ends the loops and is what the caller gets.
 */
#include "readers/lzh.h"

#include <lhasa.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "run_limits.h"
#include "safe_name.h"

namespace kelpo::tools::unpack {

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;

int read_archive(void* handle, void* buf, std::size_t len) {
  const int fd = *static_cast<int*>(handle);
  for (;;) {
    const ssize_t n = ::read(fd, buf, len);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? -1 : static_cast<int>(n);
  }
}

// With no close callback, freeing the stream leaves the descriptor open for its owner.
const LHAInputStreamType kStreamType = {read_archive, nullptr, nullptr};

// The CRC-16 (polynomial 0xA001) that LZH keeps for each member's content.
std::uint16_t crc16(std::uint16_t crc, const unsigned char* data, std::size_t len) {
  // Bits go in lowest first: from crc 0, the single byte 0x80 shifts down to 1 in seven rounds,
  // and the eighth gives 0xA001.
  for (std::size_t i = 0; i < len; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b)
      crc = (crc & 1) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

std::string name_of(const LHAFileHeader* h) {
  // The parts are joined without a separator, so the path has to bring its own trailing slash.
  // Either part may be null.
  std::string name = h->path ? h->path : "";
  if (h->filename) name += h->filename;
  return name;
}

struct LhasaRun {
  Run& run;
  LHAReader* reader = nullptr;
};

Failure damaged(const Run& run, const std::string& shown, const std::string& why) {
  return {ExitCode::damaged, "damaged member " + shown + " of " + run.options.archive + ": " + why};
}

Result extract_file(LhasaRun& lr, LHAFileHeader* h, const std::string& name) {
  Run& run = lr.run;
  const std::string shown = printable(name);
  // Checked before create_member, so an undecodable method leaves no file behind.
  if (!lha_decoder_for_name(h->compress_method))
    return Failure{ExitCode::unsupported, "unsupported method " + printable(h->compress_method) +
                                              " in member " + shown};
  Failure failure;
  std::string rel;
  const int fd = create_member(run, name, rel, failure);
  if (fd < 0) return failure;
  std::vector<unsigned char> buf(kReadBlock);
  std::uint64_t written = 0;
  std::uint16_t crc = 0;
  Result result;
  while (!result) {
    if ((result = stop_check(run))) break;
    const std::size_t n = lha_reader_read(lr.reader, buf.data(), buf.size());
    // Zero means the end of the data or a decoder that gave up; the length check below tells them
    // apart.
    if (n == 0) break;
    crc = crc16(crc, buf.data(), n);
    result = write_block(run, fd, rel, reinterpret_cast<const char*>(buf.data()), n, written, written);
  }
  if (!result && written != h->length) result = damaged(run, shown, "cut short");
  if (!result && crc != h->crc) result = damaged(run, shown, "bad CRC");
  if (::close(fd) != 0 && !result) result = write_failure(run.dest, rel, errno);
  if (!result) ++run.out.files;
  return result;
}

Result extract_entry(LhasaRun& lr, LHAFileHeader* h) {
  const std::string name = name_of(h);
  // Tested before the directory method, because LZH stores symbolic links under that same method.
  if (h->symlink_target) {
    note_not_created(lr.run, "symbolic link not created: " + printable(name) + " -> " +
                                 printable(h->symlink_target));
    return std::nullopt;
  }
  if (std::strcmp(h->compress_method, LHA_COMPRESS_TYPE_DIR) == 0)
    return make_member_dir(lr.run, name);
  return extract_file(lr, h, name);
}

}  // namespace

bool starts_like_lzh(int fd) {
  unsigned char head[7];
  if (::pread(fd, head, sizeof head, 0) != 7) return false;
  // For "-lh5-", bytes 3 and 4 are "lh"; the digit at byte 5 is not examined.
  const std::string_view kind(reinterpret_cast<const char*>(head + 3), 2);
  return head[2] == '-' && head[6] == '-' && (kind == "lh" || kind == "lz" || kind == "pm");
}

Result read_with_lhasa(Run& run, const Failure& library_failure) {
  if (::lseek(run.archive_fd, 0, SEEK_SET) != 0) return library_failure;
  int fd = run.archive_fd;
  LHAInputStream* stream = lha_input_stream_new(&kStreamType, &fd);
  if (!stream) return library_failure;
  LhasaRun lr{run, lha_reader_new(stream)};
  Result result;
  bool any = false;
  while (lr.reader && !result) {
    LHAFileHeader* h = lha_reader_next_file(lr.reader);
    if (!h) break;
    any = true;
    result = count_entry(run);
    if (!result) result = extract_entry(lr, h);
  }
  // The reader works on the stream, so it is freed first.
  if (lr.reader) lha_reader_free(lr.reader);
  lha_input_stream_free(stream);
  if (!result && !any) return library_failure;
  return result;
}

}  // namespace kelpo::tools::unpack
