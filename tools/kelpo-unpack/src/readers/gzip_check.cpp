/*
 * Decompresses a gzip file from start to end just to let zlib verify each member's trailer,
 * discarding the output. The loop in gzip_damage() refills the input, starts the next member if
 * one follows, and inflates one buffer at a time. Reading with pread leaves the descriptor's file
 * position alone.
 */
#include "readers/gzip_check.h"

#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace kelpo::tools::unpack {

namespace {

constexpr std::size_t kChunk = 64 * 1024;
constexpr int kGzipWindow = 16 + MAX_WBITS;  // zlib: gzip wrapper, trailer checked

bool gzip_magic(const unsigned char* p, std::size_t n) {
  return n >= 2 && p[0] == 0x1f && p[1] == 0x8b;
}

}  // namespace

bool starts_with_gzip(int fd) {
  unsigned char head[2];
  return ::pread(fd, head, sizeof head, 0) == 2 && gzip_magic(head, 2);
}

std::optional<std::string> gzip_damage(int fd, std::uint64_t max_output) {
  std::vector<unsigned char> in(kChunk), out(kChunk);
  z_stream zs{};
  // When zlib cannot start, nothing was checked and no damage is reported.
  if (inflateInit2(&zs, kGzipWindow) != Z_OK) return std::nullopt;
  std::optional<std::string> damage;
  off_t offset = 0;
  bool member_ended = false;
  std::uint64_t produced = 0;
  for (;;) {
    if (zs.avail_in == 0) {
      const ssize_t n = ::pread(fd, in.data(), in.size(), offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        damage = std::string("cannot read: ") + std::strerror(errno);
        break;
      }
      if (n == 0) {
        // Input may end only after a finished member, so an empty file also counts as cut short.
        if (!member_ended) damage = "gzip data cut short";
        break;
      }
      offset += n;
      zs.next_in = in.data();
      zs.avail_in = static_cast<uInt>(n);
    }
    if (member_ended) {
      // Members may follow one another; anything else after a member (tape padding) ends
      // the stream, as gzip itself takes it.
      if (!gzip_magic(zs.next_in, zs.avail_in)) break;
      inflateReset(&zs);
      member_ended = false;
    }
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    const int r = inflate(&zs, Z_NO_FLUSH);
    produced += out.size() - zs.avail_out;
    if (r == Z_STREAM_END) {
      member_ended = true;
    } else if (r != Z_OK && !(r == Z_BUF_ERROR && zs.avail_in == 0)) {
      damage = std::string("gzip data damaged: ") + (zs.msg ? zs.msg : "bad data");
      break;
    }
    // Tested after each buffer, so output may pass the bound by up to 64 KiB.
    if (produced > max_output) break;
  }
  inflateEnd(&zs);
  return damage;
}

}  // namespace kelpo::tools::unpack
