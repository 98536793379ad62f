#include "scan/remove.h"

#include "platform/dos_path.h"
#include "platform/file_ops.h"

namespace kelpo::scan {

namespace {

using platform::entry_path;
using platform::is_dot_entry;

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The character at index 4, the terminating zero of a shorter text counting as one, as the
// DOS test reads it.
char char_at_4(std::string_view s) { return s.size() > 4 ? s[4] : '\0'; }

// True when a component of the relative path would leave the directory it starts from.
bool climbs_out(std::string_view rel) {
  size_t i = 0;
  while (i <= rel.size()) {
    size_t j = i;
    while (j < rel.size() && !is_separator(rel[j])) ++j;
    if (is_dot_entry(rel.substr(i, j - i))) return true;
    i = j + 1;
  }
  return false;
}

// The level's listing is exhausted, or could not be started: a subdirectory is removed when
// it is empty by now, and the walk goes on in the enclosing directory after it.
void leave(const core::RunState& rs, platform::Walk& walk) {
  if (walk.levels.size() > 1 && in_work_dir(rs, walk.dir)) platform::remove_directory(walk.dir);
  platform::walk_leave(walk);
}

}  // namespace

bool in_work_dir(const core::RunState& rs, std::string_view path) {
  // The DOS rule: the character at index 4 equals that of tmpdir. With a four-character
  // tmpdir this holds for no path below it.
  if (char_at_4(path) != char_at_4(rs.tmpdir)) return false;
  // The host rule besides: the path lies below tmpdir and never climbs out of it again.
  std::string prefix = entry_path(rs.tmpdir, "");
  if (path.size() <= prefix.size()) return false;
  if (!platform::dos_equal_nocase(path.substr(0, prefix.size()), prefix)) return false;
  return !climbs_out(path.substr(prefix.size()));
}

void delete_work_file(const core::RunState& rs, std::string_view path) {
  if (!in_work_dir(rs, path)) return;
  if (platform::delete_file(path) == 0) return;
  platform::set_write_permission(path);
  platform::delete_file(path);
}

void delete_walk_entry(const core::RunState& rs, const platform::Walk& walk, std::string_view name) {
  delete_work_file(rs, entry_path(walk.dir, name));
}

bool walk_entry_is_link(const platform::Walk& walk, std::string_view name) {
  return platform::is_symbolic_link(entry_path(walk.dir, name));
}

bool walk_path_intact(const core::RunState& rs, std::string_view dir, int& host_error) {
  std::string prefix = entry_path(rs.tmpdir, "");
  size_t end = dir.size() > prefix.size() ? prefix.size() : dir.size();
  while (true) {
    // Each directory on the way, tmpdir first: exactly 0x10, which a link never is.
    std::string part(dir.substr(0, end));
    while (part.size() > 3 && is_separator(part.back())) part.pop_back();
    platform::DirEntry entry;
    if (platform::find_first(part, entry, platform::attr_directory) != 0 ||
        entry.attribute != platform::attr_directory) {
      if (host_error == 0) host_error = entry.host_error;
      return false;
    }
    if (end >= dir.size()) return true;
    end = dir.find_first_of("\\/", end + 1);
    if (end == std::string_view::npos) end = dir.size();
  }
}

void start_walk(const core::RunState& rs, platform::Walk& walk) {
  if (walk_path_intact(rs, rs.tmpdir, walk.host_error))
    platform::walk_start(walk, rs.tmpdir);
  else
    platform::walk_none(walk, rs.tmpdir);
}

bool next_file(const core::RunState& rs, platform::Walk& walk) {
  while (!platform::walk_done(walk)) {
    if (!platform::walk_next(walk)) {
      leave(rs, walk);
      continue;
    }
    const platform::DirEntry& entry = platform::walk_entry(walk);
    if (is_dot_entry(entry.name)) continue;
    // Only an entry that is a directory and nothing else is entered; a symbolic link is a
    // file whatever it points to, so no walk leaves the work directory through one.
    if (entry.attribute == platform::attr_directory) {
      std::string sub = entry.name;
      platform::walk_enter(walk, sub);
      continue;
    }
    return true;
  }
  walk.dir = rs.tmpdir;
  return false;
}

void remove_work_files(core::RunState& rs) {
  platform::Walk walk{rs.remove_dir, {}};
  start_walk(rs, walk);
  while (next_file(rs, walk)) delete_walk_entry(rs, walk, platform::walk_entry(walk).name);
}

}  // namespace kelpo::scan
