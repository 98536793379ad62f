#include "platform/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "platform/dos_path.h"
#include "platform/sys.h"

namespace kelpo::platform {

struct TextFile {
  int fd = -1;
  bool writing = false;
  bool at_end = false;  // end of file or Control-Z met
  bool failed = false;  // a read or a write failed
  bool flush_lines = false;  // text_flush_lines
  std::vector<char> buf;
  size_t pos = 0;  // next byte to read
  size_t len = 0;  // bytes in the buffer
};

namespace {

constexpr size_t kBufferSize = 64 * 1024;
constexpr char kControlZ = 0x1A;

std::vector<TextFile*>& open_files() {
  static std::vector<TextFile*> files;
  return files;
}

std::optional<int> open_flags(std::string_view mode) {
  if (mode.empty()) return std::nullopt;
  // "b" and "t" as in C modes change nothing: the translation is always on.
  for (char c : mode.substr(1))
    if (c != 'b' && c != 't') return std::nullopt;
  switch (mode[0]) {
    case 'r': return O_RDONLY;
    case 'w': return O_WRONLY | O_CREAT | O_TRUNC;
    case 'a': return O_WRONLY | O_CREAT | O_APPEND;
    default: return std::nullopt;
  }
}

bool flush(TextFile* f) {
  size_t done = 0;
  while (done < f->len) {
    ssize_t n = sys::write(f->fd, f->buf.data() + done, f->len - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      f->failed = true;
      break;
    }
    done += static_cast<size_t>(n);
  }
  f->len = 0;
  return !f->failed;
}

bool refill(TextFile* f) {
  while (true) {
    ssize_t n = sys::read(f->fd, f->buf.data(), f->buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) f->failed = true;  // the end that a failed read gives is no end of the file
    if (n <= 0) return false;
    f->pos = 0;
    f->len = static_cast<size_t>(n);
    return true;
  }
}

void put(TextFile* f, char c) {
  if (f->len == f->buf.size()) flush(f);
  f->buf[f->len++] = c;
}

}  // namespace

TextFile* text_open(std::string_view path, std::string_view mode) {
  std::optional<int> flags = open_flags(mode);
  if (!flags) return nullptr;
  std::optional<struct stat> st;
  std::optional<std::string> host = dos_to_host(path, st);
  if (!host) return nullptr;
  if (st) {
    if (S_ISDIR(st->st_mode)) return nullptr;
    // A read-only file (owner write bit clear) cannot be written, as on DOS, even for
    // root, whom the host would let through.
    if ((*flags & O_WRONLY) && S_ISREG(st->st_mode) && !(st->st_mode & S_IWUSR)) return nullptr;
  }
  // Close-on-exec: a child program never inherits KELPO's own files.
  int fd = sys::open(host->c_str(), *flags | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  auto* f = new TextFile;
  f->fd = fd;
  f->writing = (*flags & O_WRONLY) != 0;
  f->buf.resize(kBufferSize);
  open_files().push_back(f);
  return f;
}

int text_close(TextFile* file) {
  if (!file) return 0;
  auto& files = open_files();
  files.erase(std::remove(files.begin(), files.end(), file), files.end());
  if (file->writing) flush(file);
  bool ok = !file->failed;
  if (sys::close(file->fd) != 0 && file->writing) ok = false;
  delete file;
  return ok ? 0 : -1;
}

int text_getc(TextFile* file) {
  if (!file || file->writing) return -1;
  while (!file->at_end) {
    if (file->pos == file->len && !refill(file)) {
      file->at_end = true;
      break;
    }
    char c = file->buf[file->pos++];
    if (c == '\r') continue;
    if (c == kControlZ) {
      file->at_end = true;
      break;
    }
    return static_cast<unsigned char>(c);
  }
  return -1;
}

bool text_gets(TextFile* file, std::string& out, size_t max_chars) {
  out.clear();
  while (out.size() < max_chars) {
    int c = text_getc(file);
    if (c < 0) break;
    out += static_cast<char>(c);
    if (c == '\n') break;
  }
  return !out.empty();
}

int text_write(TextFile* file, std::string_view text) {
  if (!file || !file->writing) return -1;
  bool line_end = false;
  for (char c : text) {
    if (c == '\n') {
      put(file, '\r');
      line_end = true;
    }
    put(file, c);
  }
  if (line_end && file->flush_lines) flush(file);
  return file->failed ? -1 : 0;
}

void text_flush_lines(TextFile* file) {
  if (file) file->flush_lines = true;
}

void text_close_all() {
  // text_close takes each file out of the registry.
  while (!open_files().empty()) text_close(open_files().back());
}

}  // namespace kelpo::platform
