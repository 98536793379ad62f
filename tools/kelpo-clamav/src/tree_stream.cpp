/*
 * Builds the bytes of an INSTREAM transfer in memory, either from a whole tree packed as one tar
 * or from a single open file. tree_fits_one_stream decides from the survey's counts, without
 * opening a file; tree_stream then reads the files in list order and drops the whole tar if one of
 * them fails. Both kinds of data end in instream_chunks, which frames them.
 */
#include "tree_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace kelpo::clamav {

namespace {

constexpr size_t tar_block = 512;
constexpr size_t instream_chunk = 1024 * 1024;

// An upper bound: every file is charged a header and the largest padding, 511 bytes. One file of
// 100 bytes counts as 1024 + 512 + 100 + 511 = 2147, while its tar takes 2048.
long long tar_size(const WorkTree& tree) {
  long long size = 2 * static_cast<long long>(tar_block);  // the two zero blocks at the end
  size += static_cast<long long>(tree.files.size()) * static_cast<long long>(tar_block);
  size += tree.files_bytes + static_cast<long long>(tree.files.size()) * (tar_block - 1);
  return size;
}

// The closing NUL of snprintf takes the last byte, so width 8 leaves seven digits: 0644 becomes
// 0000644.
void put_octal(char* field, size_t width, unsigned long long value) {
  std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), value);
}

// A ustar header of a regular file.
std::string tar_header(size_t number, unsigned long long size) {
  std::string h(tar_block, '\0');
  std::snprintf(h.data(), 100, "%zu", number);
  put_octal(h.data() + 100, 8, 0644);
  put_octal(h.data() + 108, 8, 0);
  put_octal(h.data() + 116, 8, 0);
  put_octal(h.data() + 124, 12, size);
  put_octal(h.data() + 136, 12, 0);
  h[156] = '0';
  h.replace(257, 6, "ustar\0", 6);
  h.replace(263, 2, "00");
  // The checksum is taken with its own field read as eight blanks, so this must come after the
  // other fields are set and before the sum.
  h.replace(148, 8, 8, ' ');
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  std::snprintf(h.data() + 148, 7, "%06o", sum);
  return h;
}

// Appends the file as a tar member, read from a descriptor of the directory without
// following a link; false when it is no regular file any more, a read fails, or the tar
// would pass tree_stream_largest (a file that grew meanwhile).
bool append_file(std::string& tar, int root, const std::string& rel, size_t number) {
  int fd = ::openat(root, rel.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // The header's place is kept free until the bytes are counted, so its size matches what was read
  // even if the file changed since the survey.
  size_t header_at = tar.size();
  tar.resize(header_at + tar_block);
  char buf[65536];
  ssize_t n = 0;
  while (ok && (n = ::read(fd, buf, sizeof buf)) > 0) {
    tar.append(buf, static_cast<size_t>(n));
    ok = tar.size() < static_cast<size_t>(tree_stream_largest);
  }
  ::close(fd);
  if (!ok || n < 0) return false;
  size_t size = tar.size() - header_at - tar_block;
  tar.replace(header_at, tar_block, tar_header(number, size));
  // Pads to a full block: 700 bytes get 324 more, and the outer remainder makes 1024 bytes get
  // none instead of 512.
  tar.resize(tar.size() + (tar_block - size % tar_block) % tar_block);
  return true;
}

// The data in INSTREAM's chunks, each after its length in four bytes (network order),
// ended by a chunk of length 0.
std::string instream_chunks(std::string_view data) {
  std::string chunks;
  for (size_t at = 0; at < data.size(); at += instream_chunk) {
    size_t n = std::min(instream_chunk, data.size() - at);
    // A full chunk of 1048576 bytes has the length bytes 00 10 00 00.
    const char length[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                            static_cast<char>(n >> 8), static_cast<char>(n)};
    chunks.append(length, 4);
    chunks.append(data.substr(at, n));
  }
  chunks.append(4, '\0');
  return chunks;
}

}  // namespace

bool tree_fits_one_stream(const ClamdConfig& clamd, const WorkTree& tree) {
  if (!clamd.alert_exceeds_max || !clamd.scan_archive || !tree.only_files_and_folders)
    return false;
  if (tree.files.empty()) return false;
  if (clamd.max_files > 0 && tree.files.size() >= static_cast<size_t>(clamd.max_files))
    return false;
  long long limit = std::min({tree_stream_largest, clamd.stream_max_length,
                              clamd_size_limit(clamd)});
  return tar_size(tree) < limit;
}

std::optional<std::string> tree_stream(const std::string& dir, const WorkTree& tree) {
  int root = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) return std::nullopt;
  std::string tar;
  tar.reserve(static_cast<size_t>(tar_size(tree)));
  bool ok = true;
  for (size_t i = 0; ok && i < tree.files.size(); ++i)
    ok = append_file(tar, root, tree.files[i], i + 1);
  ::close(root);
  if (!ok) return std::nullopt;
  tar.resize(tar.size() + 2 * tar_block);
  return instream_chunks(tar);
}

std::optional<std::string> file_stream(int fd, long long limit) {
  std::string data;
  char buf[65536];
  ssize_t n = 0;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) {
    data.append(buf, static_cast<size_t>(n));
    // A file of exactly limit bytes still passes; an empty one yields only the closing zero
    // length.
    if (static_cast<long long>(data.size()) > limit) return std::nullopt;
  }
  if (n < 0) return std::nullopt;
  return instream_chunks(data);
}

}  // namespace kelpo::clamav
