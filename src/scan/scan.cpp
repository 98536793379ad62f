#include "scan/scan.h"

#include <string>
#include <string_view>

#include "core/extension.h"
#include "core/messages.h"
#include "core/scanner_codes.h"
#include "core/stop.h"
#include "log/log.h"
#include "platform/child.h"
#include "platform/console.h"
#include "platform/walk.h"
#include "scan/remove.h"
#include "scan/unpacker.h"

namespace kelpo::scan {

namespace {

using platform::entry_path;

constexpr std::string_view msg_scanning = "\nScanning with SKORVA...\n";

// A nested archive is unpacked into the directory that holds it, by the first slot whose
// extension it has, and deleted whether or not that succeeded: once, so that a later slot
// of the same extension never runs on a file that is gone. Returns false when the unpacker
// swapped a directory of the walk's path for something else: the walk cannot go on there.
bool examine(core::RunState& rs, platform::Walk& walk, const std::string& name) {
  int slot = core::slot_for(rs, name);
  if (slot == rs.packer_count) return true;
  const std::string& dir = walk.dir;
  std::string path = entry_path(dir, name);
  // What an unpacker wrote is not to be trusted: a symbolic link that it made is never
  // handed to an unpacker as a nested archive, since the unpacker would read through it
  // whatever it points to, outside the work directory included (a device or a FIFO there
  // would hold the run up). The link stays a file for the scanner and is deleted as a link.
  if (walk_entry_is_link(walk, name)) return true;
  if (run_unpacker(rs, slot, path, dir) != 0)
    log::log_nested_unpack_failed(rs, rs.archive_path, name, rs.last_errorlevel);
  if (!walk_path_intact(rs, dir, walk.host_error)) return false;
  delete_walk_entry(rs, walk, name);
  return true;
}

void run_scanner(core::RunState& rs) {
  platform::console_write(msg_scanning);
  platform::console_write("\n");
  std::string target = rs.opt_all ? entry_path(rs.tmpdir, "*.*") : rs.tmpdir;
  rs.last_errorlevel = platform::run_child(
      rs.scanner_path, {{target, true}, {"/command", false}, {"/nomem", false}});
  int level = rs.last_errorlevel;
  if (core::is_workscan_alert(level)) {
    log::log_virus_alert(rs, rs.archive_path);
    rs.virus_found = 1;
  } else if (level == core::workscan_no_memory) {
    core::stop_run(core::msg_no_memory, core::exit_no_memory);
  } else if (core::is_workscan_cancelled(level) || core::is_workscan_no_verdict(level)) {
    // A scanner that could not be started, or ended abnormally, has scanned nothing:
    // taking that for a clean scan would report "No viruses found." for unscanned archives.
    core::stop_run(core::msg_scan_cancelled, core::exit_scan_cancelled);
  }
  // A verdict of the scanner that ends the run goes first; an alert is logged before.
  core::stop_if_requested(rs);
}

}  // namespace

void scan_work_dir(core::RunState& rs) {
  platform::Walk walk{rs.scan_dir, {}};
  start_walk(rs, walk);
  while (next_file(rs, walk)) {
    core::stop_if_requested(rs);
    std::string name = platform::walk_entry(walk).name;
    if (!examine(rs, walk, name)) {
      // What is left is scanned as it lies and removed afterwards: the removal walk
      // deletes a link as a link.
      platform::walk_none(walk, rs.tmpdir);
      break;
    }
  }
  // A listing that the host cut short may have hidden nested archives, whose contents
  // the scanner would then never see: the scan of this archive is cancelled.
  if (walk.host_error != 0) core::stop_run(core::msg_scan_cancelled, core::exit_scan_cancelled);
  if (rs.scans_done == 0) run_scanner(rs);
  ++rs.scans_done;
}

}  // namespace kelpo::scan
