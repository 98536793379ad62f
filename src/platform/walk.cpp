#include "platform/walk.h"

namespace kelpo::platform {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

void push_level(Walk& walk, size_t parent_length) {
  WalkLevel level;
  level.parent_length = parent_length;
  walk.levels.push_back(std::move(level));
  WalkLevel& top = walk.levels.back();
  uint8_t mask = walk.types_only ? attr_directory | find_types_only : attr_directory;
  top.first_result = find_first(entry_path(walk.dir, "*.*"), top.entry, mask);
}

}  // namespace

std::string entry_path(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.empty() || !is_separator(path.back())) path += '\\';
  path += name;
  return path;
}

bool is_dot_entry(std::string_view name) { return name == "." || name == ".."; }

void walk_start(Walk& walk, std::string_view root) {
  walk_none(walk, root);
  push_level(walk, walk.dir.size());
}

void walk_none(Walk& walk, std::string_view root) {
  walk.levels.clear();
  walk.dir = std::string(root);
}

void walk_enter(Walk& walk, std::string_view name) {
  size_t parent_length = walk.dir.size();
  walk.dir = entry_path(walk.dir, name);
  push_level(walk, parent_length);
}

bool walk_done(const Walk& walk) { return walk.levels.empty(); }

bool walk_next(Walk& walk) {
  WalkLevel& level = walk.levels.back();
  int found = level.started ? find_next(level.entry) : level.first_result;
  level.started = true;
  return found == 0;
}

const DirEntry& walk_entry(const Walk& walk) { return walk.levels.back().entry; }

bool walk_confirm(Walk& walk) { return find_confirm(walk.levels.back().entry); }

void walk_leave(Walk& walk) {
  if (walk.host_error == 0) walk.host_error = walk.levels.back().entry.host_error;
  walk.dir.resize(walk.levels.back().parent_length);
  walk.levels.pop_back();
}

}  // namespace kelpo::platform
