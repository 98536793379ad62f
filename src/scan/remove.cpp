#include "scan/remove.h"

#include <optional>

#include "core/messages.h"
#include "core/stop.h"
#include "platform/dos_path.h"
#include "platform/file_ops.h"
#include "platform/work_dir.h"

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
  if (walk.levels.size() > 1 && in_work_dir(rs, walk.dir)) platform::walk_remove_level(walk);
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

void delete_walk_entry(const core::RunState& rs, const platform::Walk& walk, std::string_view name) {
  int dir_fd = platform::walk_dir_fd(walk);
  if (dir_fd < 0 || !in_work_dir(rs, entry_path(walk.dir, name))) return;
  std::string host = platform::dos_name_to_host(name);
  if (platform::delete_file_at(dir_fd, host) == 0) return;
  platform::set_write_permission_at(dir_fd, host);
  platform::delete_file_at(dir_fd, host);
}

bool walk_entry_is_link(const platform::Walk& walk, std::string_view name) {
  int dir_fd = platform::walk_dir_fd(walk);
  return dir_fd >= 0 && platform::is_symbolic_link_at(dir_fd, platform::dos_name_to_host(name));
}

std::optional<platform::FileStamp> walk_entry_stamp(const platform::Walk& walk, std::string_view name) {
  int dir_fd = platform::walk_dir_fd(walk);
  if (dir_fd < 0) return std::nullopt;
  return platform::file_stamp_at(dir_fd, platform::dos_name_to_host(name));
}

bool walk_path_intact(platform::Walk& walk) {
  if (platform::walk_done(walk)) return false;
  std::optional<std::string> host = platform::dos_to_host(walk.dir);
  return host && platform::walk_path_leads_here(walk, *host);
}

void check_work_dir(const core::RunState& rs) {
  if (rs.work.fd < 0 || !platform::work_dir_intact(rs.tmpdir, rs.work))
    core::stop_run(core::msg_scan_cancelled, core::exit_scan_cancelled);
}

void start_walk(const core::RunState& rs, platform::Walk& walk) {
  if (rs.work.fd >= 0)
    platform::walk_start_at(walk, rs.tmpdir, rs.work.fd);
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
      ++walk.dirs_entered;
      walk.dirs_disk_size += entry.disk_size;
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
  // The removal reads no more than the directory bit, and each step examines its entry
  // anew: delete_file_at reads the entry's status before it unlinks, and a directory is
  // entered without following a link. The entry types of the listing are enough.
  walk.types_only = true;
  start_walk(rs, walk);
  while (next_file(rs, walk)) delete_walk_entry(rs, walk, platform::walk_entry(walk).name);
}

}  // namespace kelpo::scan
