#include "unpack/search.h"

#include <string>

#include "core/extension.h"
#include "core/messages.h"
#include "core/part.h"
#include "core/stop.h"
#include "log/log.h"
#include "log/report.h"
#include "platform/console.h"
#include "platform/walk.h"
#include "scan/remove.h"
#include "scan/scan.h"
#include "scan/unpacker.h"

namespace kelpo::unpack {

namespace {

void handle_archive(core::RunState& rs) {
  platform::console_write("\n");
  ++rs.archives_found;
  report::report_archive_found(rs);
  bool unpacked = scan::run_unpacker(rs, rs.packer_index, rs.archive_path, rs.tmpdir) == 0;
  if (unpacked) {
    log::log_archive_unpacked(rs, rs.archive_path);
  } else {
    log::log_unpack_failed(rs, rs.archive_path, rs.last_errorlevel);
    rs.not_all_unpacked = 1;
  }
  core::stop_if_requested(rs);
  if (unpacked) {
    ++rs.archives_scanned;
    scan::scan_work_dir(rs);
  } else {
    // The archive itself, as a copy, and what its failing unpacker left are scanned now,
    // under this archive's name, and not with the next archive's files, whose alert would
    // name the wrong archive. The archive still counts as not scanned.
    scan::scan_failed_archive(rs, rs.archive_path);
  }
  scan::remove_work_files(rs);
  rs.scans_done = 0;
}

}  // namespace

void search_archives(core::RunState& rs, std::string_view dir_arg) {
  std::string dir;
  platform::Walk walk{dir, {}};
  // The search reads no more than the directory bit of what it lists; an entry it acts
  // on is confirmed first, so one that vanished after the read is passed over.
  walk.types_only = true;
  platform::walk_start(walk, dir_arg);
  while (!platform::walk_done(walk)) {
    core::stop_if_requested(rs);
    if (!platform::walk_next(walk)) {
      // A directory that cannot be listed (no permission) is logged, so that the summary
      // is not read as covering it, and the search goes on. A listing that the host cut
      // short hid archives that would then never be scanned: the run's scan is cancelled
      // rather than called clean.
      if (platform::walk_unlisted(walk)) log::log_search_failed(rs, dir);
      platform::walk_leave(walk);
      if (walk.host_error != 0) core::stop_run(core::msg_scan_cancelled, core::exit_scan_cancelled);
      continue;
    }
    const platform::DirEntry& entry = platform::walk_entry(walk);
    bool is_dot = platform::is_dot_entry(entry.name);
    // One walk handles every extension of its slot. A name that an earlier slot's list
    // matches too (a.tar.gz under .tar.gz and .gz) belongs to that earlier slot alone, as
    // a nested archive does, so that no archive is unpacked twice.
    bool of_slot = core::slot_for(rs, entry.name) == rs.packer_index;
    bool candidate = (entry.attribute == platform::attr_directory && !is_dot) || of_slot;
    if (candidate && !platform::walk_confirm(walk)) continue;
    rs.archive_path = platform::entry_path(dir, entry.name);
    // A symbolic link is a file whatever it points to, so the walk never follows one and
    // a link to a directory above it makes no loop.
    if (entry.attribute == platform::attr_directory && !is_dot) {
      platform::console_write("...");
      std::string sub = entry.name;
      platform::walk_enter(walk, sub);
      continue;
    }
    // A split run (/part) handles only the archives of its own part; the others are not
    // even counted as found, so the parts' counts add up to the whole tree's.
    if (of_slot && core::in_part(rs.part, core::host_path_below(dir_arg, rs.archive_path)))
      handle_archive(rs);
  }
}

}  // namespace kelpo::unpack
