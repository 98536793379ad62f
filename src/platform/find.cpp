#include "platform/find.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>
#include <cerrno>
#include <optional>

#include "platform/dos_path.h"
#include "platform/sys.h"

namespace kelpo::platform {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string join(const std::string& dir, const std::string& name) {
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// Bytes of the UTF-8 character that starts at `pos`, so that "?" stands for one character.
size_t char_length(std::string_view s, size_t pos) {
  size_t len = 1;
  if (static_cast<unsigned char>(s[pos]) >= 0xC0)
    while (len < 4 && pos + len < s.size() &&
           (static_cast<unsigned char>(s[pos + len]) & 0xC0) == 0x80)
      ++len;
  return len;
}

bool glob_match(std::string_view pattern, std::string_view name) {
  size_t p = 0, n = 0;
  size_t star_p = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star_p = p++;
      star_n = n;
    } else if (p < pattern.size() && pattern[p] == '?') {
      ++p;
      n += char_length(name, n);
    } else if (p < pattern.size() && fold(pattern[p]) == fold(name[n])) {
      ++p;
      ++n;
    } else if (star_p != std::string_view::npos) {
      p = star_p + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool entry_nature(int error) {
  return error == ENOENT || error == ENOTDIR || error == EACCES || error == EPERM ||
         error == ENAMETOOLONG || error == ELOOP;
}

void note_failure(DirEntry& entry, int error) {
  if (!entry_nature(error) && entry.host_error == 0) entry.host_error = error;
}

// The DOS attribute of a host entry, or nothing for an entry that is not listed (gone,
// unreadable, or a FIFO, socket or device).
std::optional<uint8_t> attribute_of(DirEntry& entry, const std::string& host_path) {
  struct stat st;
  if (sys::lstat(host_path.c_str(), &st) != 0) {
    note_failure(entry, errno);
    return std::nullopt;
  }
  if (S_ISDIR(st.st_mode)) return attr_directory;
  if (S_ISLNK(st.st_mode)) return attr_archive;
  if (S_ISREG(st.st_mode))
    return static_cast<uint8_t>(attr_archive | ((st.st_mode & S_IWUSR) ? 0 : attr_read_only));
  return std::nullopt;
}

bool matches_every_name(std::string_view pattern) { return pattern == "*" || pattern == "*.*"; }

bool mask_admits(uint8_t mask, uint8_t attribute) {
  return attribute != attr_directory || (mask & attr_directory);
}

// The matching names of the directory not handled yet, in bytewise order; nothing when the
// directory cannot be opened or read to its end.
std::optional<std::vector<std::string>> read_matches(DirEntry& entry) {
  DIR* d = sys::opendir(entry.host_dir.c_str());
  if (!d) {
    note_failure(entry, errno);
    return std::nullopt;
  }
  std::vector<std::string> names;
  bool every_name = matches_every_name(entry.pattern);
  while (true) {
    errno = 0;
    dirent* e = sys::readdir(d);
    if (!e) {
      // readdir tells its end from its failure by errno alone.
      if (errno == 0) break;
      note_failure(entry, errno);
      sys::closedir(d);
      return std::nullopt;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    if (std::binary_search(entry.returned.begin(), entry.returned.end(), name)) continue;
    if (!every_name && !dos_wildcard_match(entry.pattern, host_name_to_dos(name))) continue;
    names.emplace_back(name);
  }
  sys::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

void fill(DirEntry& entry, uint8_t attribute, std::string dos_name) {
  entry.attribute = attribute;
  entry.name = std::move(dos_name);
}

// A pattern without wildcards names one entry.
int find_single(std::string_view pattern, DirEntry& entry) {
  std::optional<std::string> host = dos_to_host(pattern);
  if (!host || *host == "/") return -1;
  std::optional<uint8_t> attribute = attribute_of(entry, *host);
  if (!attribute || !mask_admits(entry.mask, *attribute)) return -1;
  fill(entry, *attribute, host_name_to_dos(host->substr(host->rfind('/') + 1)));
  return 0;
}

}  // namespace

bool dos_wildcard_match(std::string_view pattern, std::string_view name) {
  if (pattern == "*" || pattern == "*.*") return true;
  if (glob_match(pattern, name)) return true;
  // As on DOS, "NAME.*" also matches a name without an extension.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*" &&
      name.find('.') == std::string_view::npos)
    return glob_match(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

namespace {

int start_listing(std::string_view pattern, DirEntry& entry, uint8_t mask) {
  entry = DirEntry{};
  entry.mask = mask;

  size_t cut = pattern.size();
  while (cut > 0 && !is_separator(pattern[cut - 1])) --cut;
  std::string_view last = pattern.substr(cut);
  if (last.size() >= 2 && last[1] == ':' && cut == 0) last.remove_prefix(2);  // "C:*.*"
  if (!has_wildcard(last)) return find_single(pattern, entry);

  // The directory part: what precedes the last component, the drive prefix included.
  std::string dir_text(pattern.substr(0, pattern.size() - last.size()));
  if (dir_text.empty() || (dir_text.size() == 2 && dir_text[1] == ':')) dir_text += '.';
  std::optional<std::string> host_dir = dos_to_host(dir_text);
  if (!host_dir) return -1;

  entry.host_dir = *host_dir;
  entry.pattern = std::string(last);
  entry.wildcard = true;
  std::optional<std::vector<std::string>> names = read_matches(entry);
  if (!names) return -1;
  entry.pending = std::move(*names);
  if ((mask & attr_directory) && entry.host_dir != "/")
    entry.dots_left = dos_wildcard_match(entry.pattern, ".") ? 2 : 0;
  entry.active = true;
  return find_next(entry);
}

}  // namespace

int find_first(std::string_view pattern, DirEntry& entry, uint8_t mask) {
  take_lookup_error();  // an earlier lookup's failure is not this listing's
  int result = start_listing(pattern, entry, mask);
  // A lookup that could not list a directory gave a path that names nothing: the listing
  // failed by the host, not because the entry is not there.
  if (int error = take_lookup_error()) note_failure(entry, error);
  return result;
}

int find_next(DirEntry& entry) {
  if (!entry.active || !entry.wildcard) return -1;
  if (entry.dots_left > 0) {
    fill(entry, attr_directory, entry.dots_left == 2 ? "." : "..");
    --entry.dots_left;
    return 0;
  }
  while (true) {
    while (entry.next < entry.pending.size()) {
      const std::string& name = entry.pending[entry.next++];
      std::optional<uint8_t> attribute = attribute_of(entry, join(entry.host_dir, name));
      if (!attribute || !mask_admits(entry.mask, *attribute)) continue;
      fill(entry, *attribute, host_name_to_dos(name));
      return 0;
    }
    // Every name read is handled once, listed or not, so that a re-read always ends.
    if (entry.returned.empty()) {
      entry.returned = std::move(entry.pending);
    } else {
      std::vector<std::string> merged;
      merged.reserve(entry.returned.size() + entry.pending.size());
      std::merge(std::make_move_iterator(entry.returned.begin()),
                 std::make_move_iterator(entry.returned.end()),
                 std::make_move_iterator(entry.pending.begin()),
                 std::make_move_iterator(entry.pending.end()), std::back_inserter(merged));
      entry.returned = std::move(merged);
    }
    entry.pending.clear();
    entry.next = 0;
    // Run out: entries created meanwhile are still returned, as on DOS.
    std::optional<std::vector<std::string>> names = read_matches(entry);
    if (!names || names->empty()) {
      entry.active = false;
      entry.pending.clear();
      entry.next = 0;
      return -1;
    }
    entry.pending = std::move(*names);
    entry.next = 0;
  }
}

}  // namespace kelpo::platform
