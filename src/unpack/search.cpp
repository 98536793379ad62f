#include "unpack/search.h"

#include <string>
#include <vector>

#include "log/log.h"
#include "platform/console.h"
#include "platform/find.h"
#include "run/messages.h"
#include "scan/remove.h"
#include "scan/scan.h"
#include "unpack/extension.h"
#include "unpack/unpacker.h"

namespace kelpo::unpack {

namespace {

// One level of the walk: its listing, and the length of the walk's path before the level's
// name was appended. The levels live on the heap, so a tree a thousand directories deep
// costs no stack.
struct SearchLevel {
  platform::DirEntry entry;
  int first_result = -1;
  bool started = false;
  size_t parent_length = 0;
};

void enter(std::vector<SearchLevel>& levels, std::string& dir, std::string path) {
  SearchLevel level;
  level.parent_length = dir.size();
  dir = std::move(path);
  levels.push_back(std::move(level));
  SearchLevel& top = levels.back();
  top.first_result =
      platform::find_first(scan::entry_path(dir, "*.*"), top.entry, platform::attr_directory);
}

void handle_archive(run::RunState& rs) {
  platform::console_write("\n");
  ++rs.archives_found;
  if (run_unpacker(rs, rs.packer_index, rs.archive_path, rs.tmpdir) != 0) {
    // The work directory is left as the unpacker left it; it is emptied after the next
    // archive that unpacks, or at the end of the run.
    log::log_unpack_failed(rs, rs.archive_path, rs.last_errorlevel);
    return;
  }
  if (rs.opt_list) log::log_archive_unpacked(rs, rs.archive_path);
  ++rs.archives_scanned;
  scan::scan_work_dir(rs);
  scan::remove_work_files(rs);
  rs.scans_done = 0;
}

}  // namespace

void search_archives(run::RunState& rs, std::string_view dir_arg) {
  const std::string& extension = rs.packers[static_cast<size_t>(rs.packer_index)].extension;
  std::string dir;
  std::vector<SearchLevel> levels;
  enter(levels, dir, std::string(dir_arg));
  while (!levels.empty()) {
    scan::stop_if_requested(rs);
    SearchLevel& level = levels.back();
    int found = level.started ? platform::find_next(level.entry) : level.first_result;
    level.started = true;
    if (found != 0) {
      // A directory that cannot be listed is taken as empty, but a listing that the host
      // cut short hid archives that would then never be scanned: the run's scan is
      // cancelled rather than called clean.
      if (level.entry.host_error != 0)
        scan::stop_run(rs, run::msg_scan_cancelled, run::exit_scan_cancelled);
      dir.resize(level.parent_length);
      levels.pop_back();
      continue;
    }
    const std::string& name = level.entry.name;
    rs.archive_path = scan::entry_path(dir, name);
    // A symbolic link is a file whatever it points to, so the walk never follows one and
    // a link to a directory above it makes no loop.
    if (level.entry.attribute == platform::attr_directory && name != "." && name != "..") {
      platform::console_write("...");
      enter(levels, dir, rs.archive_path);
      continue;
    }
    if (has_extension(name, extension)) handle_archive(rs);
  }
}

}  // namespace kelpo::unpack
