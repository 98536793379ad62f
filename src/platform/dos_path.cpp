#include "platform/dos_path.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/sys.h"

namespace kelpo::platform {

namespace {

// Bytes that would carry path syntax, wildcards, a drive colon or line breaks into a DOS
// name; they are shown as U+F000 + byte.
bool needs_private_use(unsigned char b) {
  return b == '\\' || b == '*' || b == '?' || b == ':' || (b >= 0x01 && b <= 0x1F) ||
         b == 0x7F;
}

// U+F000 + b in UTF-8: EF, 80 | (b >> 6), 80 | (b & 3F).
void append_private_use(std::string& out, unsigned char b) {
  out += static_cast<char>(0xEF);
  out += static_cast<char>(0x80 | (b >> 6));
  out += static_cast<char>(0x80 | (b & 0x3F));
}

constexpr unsigned char lead_byte = 0xEF;

// The byte that the private-use character starting at `pos` stands for, when it is one the
// mapping writes: U+F000 + a byte that needs it, or U+F0EF for a literal lead byte. Any
// other private-use character was in the host name itself.
std::optional<unsigned char> mapped_byte_at(std::string_view s, size_t pos) {
  if (pos + 2 >= s.size() || static_cast<unsigned char>(s[pos]) != lead_byte) return std::nullopt;
  auto b1 = static_cast<unsigned char>(s[pos + 1]);
  auto b2 = static_cast<unsigned char>(s[pos + 2]);
  if ((b1 & 0xFC) != 0x80 || (b2 & 0xC0) != 0x80) return std::nullopt;
  auto b = static_cast<unsigned char>(((b1 & 0x03) << 6) | (b2 & 0x3F));
  if (needs_private_use(b) || b == lead_byte) return b;
  return std::nullopt;
}

bool is_separator(char c) { return c == '\\' || c == '/'; }

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

bool entry_exists(const std::string& path) {
  struct stat st;
  return sys::lstat(path.c_str(), &st) == 0;
}

std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

int& lookup_error() {
  static int error = 0;
  return error;
}

// The name in `dir` that equals `name` without regard to case and sorts first bytewise,
// or an empty text when there is none (or the directory cannot be listed).
std::string first_nocase_match(const std::string& dir, const std::string& name) {
  DIR* d = sys::opendir(dir.c_str());
  if (!d) {
    lookup_error() = errno;
    return {};
  }
  std::string best;
  while (true) {
    errno = 0;
    dirent* e = sys::readdir(d);
    if (!e) {
      if (errno != 0) lookup_error() = errno;
      break;
    }
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (dos_equal_nocase(n, name) && (best.empty() || n < best)) best = n;
  }
  sys::closedir(d);
  return best;
}

// Case-insensitive matches found by listing, keyed by parent directory and the name as
// written. A hit is used only after the exact-case name was looked for and is missing, so
// an exact match always wins; a path built from hits is checked once as a whole, and built
// again without them when a remembered entry has gone.
class LookupCache {
 public:
  std::string find(const std::string& dir, const std::string& name) const {
    auto it = map_.find(key(dir, name));
    return it == map_.end() ? std::string() : it->second;
  }
  void store(const std::string& dir, const std::string& name, const std::string& found) {
    if (map_.size() >= kMaxEntries) map_.clear();
    map_[key(dir, name)] = found;
  }

 private:
  static constexpr size_t kMaxEntries = 256;
  static std::string key(const std::string& dir, const std::string& name) {
    return dir + '\0' + name;
  }
  std::unordered_map<std::string, std::string> map_;
};

LookupCache& lookup_cache() {
  static LookupCache cache;
  return cache;
}

// Directories resolved before, keyed by the host path as written (before any case
// lookup). Walks build every path as a listed name below a directory they resolved a
// moment ago, so the parent is nearly always here, and one lookup of the last component
// replaces one lookup per component: on a deep tree whose written case differs from the
// host's (an argument or tmpdir typed in capitals), that is the difference between a
// linear and a cubic walk. A hit is used only while it still exists.
class PrefixCache {
 public:
  std::string find(const std::string& written) const {
    auto it = map_.find(written);
    return it == map_.end() ? std::string() : it->second;
  }
  void store(const std::string& written, const std::string& resolved) {
    if (map_.size() >= kMaxEntries) map_.clear();
    map_[written] = resolved;
  }

 private:
  static constexpr size_t kMaxEntries = 256;
  std::unordered_map<std::string, std::string> map_;
};

PrefixCache& prefix_cache() {
  static PrefixCache cache;
  return cache;
}

enum class Found { exact, remembered, listed, none };

// The host name of one component below `dir`: the exact name when it exists, otherwise
// the first case-insensitive match, otherwise the name as written.
std::string lookup_component(const std::string& dir, const std::string& name, bool use_cache,
                             Found& how) {
  how = Found::exact;
  if (entry_exists(join(dir, name))) return name;
  if (use_cache) {
    std::string match = lookup_cache().find(dir, name);
    how = Found::remembered;
    if (!match.empty()) return match;
  }
  std::string match = first_nocase_match(dir, name);
  how = match.empty() ? Found::none : Found::listed;
  if (match.empty()) return name;
  lookup_cache().store(dir, name, match);
  return match;
}

// Looks up parts[first..] below `dir`. Returns false when a remembered match turned out
// to be gone, so that the caller looks up again without the cache.
bool lookup_path(const std::vector<std::string>& parts, size_t first, bool use_cache,
                 std::string& dir) {
  bool remembered = false;
  std::string found_prefix = dir;  // the deepest prefix made of found components
  for (size_t k = first; k < parts.size(); ++k) {
    Found how = Found::exact;
    std::string name = lookup_component(dir, parts[k], use_cache, how);
    dir = join(dir, name);
    if (how == Found::none) {
      // Below a component that matched nothing there is nothing to look up.
      for (++k; k < parts.size(); ++k) dir = join(dir, parts[k]);
      break;
    }
    // An exact name that exists proves every remembered component above it.
    remembered = (how == Found::exact) ? false : (remembered || how == Found::remembered);
    found_prefix = dir;
  }
  return !remembered || entry_exists(found_prefix);
}

std::vector<std::string> split_host(std::string_view path) {
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

std::string current_directory() {
  std::vector<char> buf(4096);
  while (true) {
    if (::getcwd(buf.data(), buf.size())) return buf.data();
    if (errno != ERANGE) return "/";  // no reachable current directory: start at the root
    buf.resize(buf.size() * 2);
  }
}

std::string join_all(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += "/" + parts[i];
  return out.empty() ? "/" : out;
}

}  // namespace

std::string host_name_to_dos(std::string_view host_name) {
  std::string out;
  out.reserve(host_name.size());
  for (size_t i = 0; i < host_name.size(); ++i) {
    auto b = static_cast<unsigned char>(host_name[i]);
    // A host name may hold one of the mapping's own characters literally; its lead byte is
    // then mapped too, so that the way back gives the same bytes and not a byte the
    // mapping stands for.
    if (needs_private_use(b) || (b == lead_byte && mapped_byte_at(host_name, i)))
      append_private_use(out, b);
    else
      out += host_name[i];
  }
  return out;
}

std::string dos_name_to_host(std::string_view dos_name) {
  std::string out;
  out.reserve(dos_name.size());
  for (size_t i = 0; i < dos_name.size(); ++i) {
    if (std::optional<unsigned char> b = mapped_byte_at(dos_name, i)) {
      out += static_cast<char>(*b);
      i += 2;
    } else {
      out += dos_name[i];
    }
  }
  return out;
}

std::string host_path_to_dos(std::string_view host_path) {
  std::vector<std::string> parts = split_host(host_path);
  std::string out = (!host_path.empty() && host_path[0] == '/') ? "C:\\" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '\\';
    out += host_name_to_dos(parts[i]);
  }
  return out;
}

int dos_path_drive(std::string_view dos_path) {
  if (dos_path.size() < 2 || dos_path[1] != ':') return 2;
  char letter = fold(dos_path[0]);
  if (letter < 'A' || letter > 'Z') return -1;
  return letter - 'A';
}

int take_lookup_error() {
  int error = lookup_error();
  lookup_error() = 0;
  return error;
}

namespace {

// A DOS path split into host components, before any lookup: the components of the
// current directory first (exact already), then those of the path, and a wildcard that
// ends it, kept apart.
struct SplitPath {
  std::vector<std::string> parts;
  size_t base_count = 0;
  std::string wildcard_last;
};

std::optional<SplitPath> split_dos_path(std::string_view dos_path) {
  if (dos_path_drive(dos_path) != 2) return std::nullopt;
  if (dos_path.size() >= 2 && dos_path[1] == ':') dos_path.remove_prefix(2);

  SplitPath split;
  std::vector<std::string>& parts = split.parts;
  if (dos_path.empty() || !is_separator(dos_path[0])) parts = split_host(current_directory());
  split.base_count = parts.size();  // components of the current directory are exact already

  // Split at both separators; "." and ".." work on the text.
  size_t i = 0;
  while (i < dos_path.size()) {
    size_t j = i;
    while (j < dos_path.size() && !is_separator(dos_path[j])) ++j;
    std::string_view comp = dos_path.substr(i, j - i);
    i = j + 1;
    if (comp.empty() || comp == ".") continue;
    if (comp == "..") {
      if (!parts.empty()) parts.pop_back();
      split.base_count = std::min(split.base_count, parts.size());
      continue;
    }
    if (j >= dos_path.size() && has_wildcard(comp)) {
      split.wildcard_last = std::string(comp);
      break;
    }
    parts.push_back(dos_name_to_host(comp));
  }
  return split;
}

std::string look_up(SplitPath split) {
  std::vector<std::string>& parts = split.parts;
  size_t base_count = split.base_count;
  const std::string& wildcard_last = split.wildcard_last;

  auto finish = [&](std::string dir) {
    if (wildcard_last.empty()) return dir;
    return join(dir, wildcard_last);
  };

  // Common case: the path exists with the case as written.
  std::string exact = join_all(parts, parts.size());
  if (parts.size() == base_count || entry_exists(exact)) return finish(exact);

  // A parent resolved before: only the last component is looked up.
  bool parent_below_base = parts.size() - 1 > base_count;
  std::string written_parent = parent_below_base ? join_all(parts, parts.size() - 1) : "";
  if (parent_below_base) {
    std::string parent = prefix_cache().find(written_parent);
    // An exact child proves the remembered parent; otherwise the parent must still exist.
    if (!parent.empty() && entry_exists(join(parent, parts.back()))) {
      std::string result = join(parent, parts.back());
      prefix_cache().store(exact, result);
      return finish(result);
    }
    if (!parent.empty() && entry_exists(parent)) {
      Found how = Found::exact;
      std::string name = lookup_component(parent, parts.back(), true, how);
      std::string result = join(parent, name);
      if (how == Found::remembered && !entry_exists(result))
        result = join(parent, lookup_component(parent, parts.back(), false, how));
      if (how != Found::none) prefix_cache().store(exact, result);
      return finish(result);
    }
  }

  std::string base = join_all(parts, base_count);
  std::string dir = base;
  if (!lookup_path(parts, base_count, true, dir)) {
    dir = base;
    lookup_path(parts, base_count, false, dir);
  }
  if (parent_below_base) {
    std::string parent = dir.substr(0, dir.rfind('/'));
    if (entry_exists(parent)) prefix_cache().store(written_parent, parent);
  }
  if (entry_exists(dir)) prefix_cache().store(exact, dir);
  return finish(dir);
}

}  // namespace

std::optional<std::string> dos_to_host(std::string_view dos_path) {
  std::optional<SplitPath> split = split_dos_path(dos_path);
  if (!split) return std::nullopt;
  return look_up(std::move(*split));
}

std::optional<std::string> dos_to_host(std::string_view dos_path,
                                       std::optional<struct stat>& status) {
  status.reset();
  std::optional<SplitPath> split = split_dos_path(dos_path);
  if (!split) return std::nullopt;
  struct stat st;
  // A path that leads somewhere as written exists as written, and the lookup would give it
  // unchanged: one stat answers both questions.
  if (split->wildcard_last.empty()) {
    std::string exact = join_all(split->parts, split->parts.size());
    if (sys::stat(exact.c_str(), &st) == 0) {
      status = st;
      return exact;
    }
  }
  std::string host = look_up(std::move(*split));
  if (sys::stat(host.c_str(), &st) == 0) status = st;
  return host;
}

std::string dos_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = fold(c);
  return out;
}

bool dos_equal_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

}  // namespace kelpo::platform
