#include "scan/scan.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"
#include "platform/child.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/process.h"
#include "platform/stop.h"
#include "platform/sys.h"
#include "run/messages.h"
#include "scan/remove.h"
#include "unpack/extension.h"
#include "unpack/unpacker.h"

namespace kelpo::scan {

namespace {

constexpr std::string_view msg_scanning = "\nScanning with SKORVA...\n";

// What an unpacker wrote is not to be trusted: a symbolic link that it made is never
// handed to an unpacker as a nested archive, since the unpacker would read through it
// whatever it points to, outside the work directory included (a device or a FIFO there
// would hold the run up). The link stays a file for the scanner and is deleted as a link.
bool is_symbolic_link(std::string_view path) {
  std::optional<std::string> host = platform::dos_to_host(path);
  struct stat st;
  return host && sys::lstat(host->c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A nested archive is unpacked into the directory that holds it, by the first slot whose
// extension it has, and deleted whether or not that succeeded: once, so that a later slot
// of the same extension never runs on a file that is gone. Returns false when the unpacker
// swapped a directory of the walk's path for something else: the walk cannot go on there.
bool examine(run::RunState& rs, WorkWalk& walk, const std::string& name) {
  const std::string& dir = walk.dir;
  for (int k = 0; k < rs.packer_count; ++k) {
    if (!unpack::has_extension(name, rs.packers[static_cast<size_t>(k)].extension)) continue;
    std::string path = entry_path(dir, name);
    if (is_symbolic_link(path)) return true;
    if (unpack::run_unpacker(rs, k, path, dir) != 0)
      log::log_nested_unpack_failed(rs, rs.archive_path, name, rs.last_errorlevel);
    if (!walk_path_intact(rs, dir, walk.host_error)) return false;
    delete_work_file(rs, path);
    return true;
  }
  return true;
}

void run_scanner(run::RunState& rs) {
  platform::console_write(msg_scanning);
  platform::console_write("\n");
  std::string target = rs.opt_all ? entry_path(rs.tmpdir, "*.*") : rs.tmpdir;
  rs.last_errorlevel = platform::run_child(
      rs.scanner_path, {{target, true}, {"/command", false}, {"/nomem", false}});
  int level = rs.last_errorlevel;
  if (level == 3 || level == 4 || level == 8) {
    log::log_virus_alert(rs, rs.archive_path);
    rs.virus_found = 1;
  } else if (level == 7) {
    stop_run(rs, run::msg_no_memory, run::exit_no_memory);
  } else if (level == 1 || level == 5 || level < 0 || level >= 0x100) {
    // A scanner that could not be started or ended abnormally has scanned nothing: taking
    // that for a clean scan would report "No viruses found." for unscanned archives.
    stop_run(rs, run::msg_scan_cancelled, run::exit_scan_cancelled);
  }
  // A verdict of the scanner that ends the run goes first; an alert is logged before.
  stop_if_requested(rs);
}

}  // namespace

void stop_run(run::RunState& rs, std::string_view text, int code) {
  remove_work_files(rs);
  log::log_fatal_and_close(rs, text);
  platform::console_write(text);
  platform::terminate(code);
}

void stop_if_requested(run::RunState& rs) {
  if (!platform::stop_requested()) return;
  if (rs.log_file == nullptr && !rs.log_in_memory) {
    platform::console_write(run::msg_scan_cancelled);
    platform::terminate(run::exit_scan_cancelled);
  }
  stop_run(rs, run::msg_scan_cancelled, run::exit_scan_cancelled);
}

void scan_work_dir(run::RunState& rs) {
  WorkWalk walk{rs.scan_dir, {}};
  start_walk(rs, walk);
  while (next_file(rs, walk)) {
    stop_if_requested(rs);
    std::string name = current_entry(walk).name;
    if (!examine(rs, walk, name)) {
      // What is left is scanned as it lies and removed afterwards: the removal walk
      // deletes a link as a link.
      walk.levels.clear();
      walk.dir = rs.tmpdir;
      break;
    }
  }
  // A listing that the host cut short may have hidden nested archives, whose contents
  // the scanner would then never see: the scan of this archive is cancelled.
  if (walk.host_error != 0) stop_run(rs, run::msg_scan_cancelled, run::exit_scan_cancelled);
  if (rs.scans_done == 0) run_scanner(rs);
  ++rs.scans_done;
}

}  // namespace kelpo::scan
