#include "scan/scan.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/extension.h"
#include "core/messages.h"
#include "core/scanner_codes.h"
#include "core/stop.h"
#include "log/log.h"
#include "platform/child.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/file_ops.h"
#include "platform/find.h"
#include "platform/walk.h"
#include "scan/remove.h"
#include "scan/unpacker.h"

namespace kelpo::scan {

namespace {

using platform::entry_path;

constexpr std::string_view msg_scanning = "\nScanning with SKORVA...\n";

// The errorlevel of the unpackers' "limit exceeded", logged for the nested archive that a
// spent budget leaves unpacked.
constexpr int limit_exceeded = 4;

// The nested unpacking of one top-level archive, over every pass of its walk.
struct Nesting {
  // Nested archives that stay files for the scanner (their unpacker failed, or they could
  // not be deleted after unpacking), by path, with their size: none is handed to an
  // unpacker again, unless a later unpacker wrote another file of that name there.
  std::unordered_map<std::string, uint64_t> kept;
  int unpacks = 0;
  // Bytes of the files that the listings of this pass have met (an unpacked and deleted
  // nested archive taken off again), and the same of the pass before.
  uint64_t pass_bytes = 0;
  uint64_t last_pass_bytes = 0;
  bool unpacked_in_pass = false;
  bool walk_over = false;  // a budget was spent, or the walk cannot go on
  bool pass_over = false;  // this pass cannot go on; the next one starts afresh
};

// What the listings have seen of the work directory: the pass so far or, while it has not
// met as much yet, the pass before; both fall short of what lies there, never above it.
uint64_t work_bytes(const Nesting& nesting) {
  return std::max(nesting.pass_bytes, nesting.last_pass_bytes);
}

bool budget_left(const core::RunState& rs, const Nesting& nesting) {
  if (nesting.unpacks >= rs.max_nested) return false;
  return work_bytes(nesting) <= (static_cast<uint64_t>(rs.max_work_mb) << 20);
}

// The key of the budget that budget_left found spent.
std::string_view spent_budget(const core::RunState& rs, const Nesting& nesting) {
  return nesting.unpacks >= rs.max_nested ? "maxnested" : "maxworkmb";
}

// A nested archive is unpacked into the directory that holds it, by the first slot whose
// extension it has, and then deleted, so that the scanner meets its contents. One that its
// unpacker fails on stays for the scanner: an unreadable or encrypted archive, or a plain
// file with an archive's name, is scanned as it is instead of vanishing unscanned.
void examine(core::RunState& rs, platform::Walk& walk, Nesting& nesting,
             const platform::DirEntry& entry) {
  const std::string name = entry.name;
  const uint64_t size = entry.size;
  int slot = core::slot_for(rs, name);
  if (slot == rs.packer_count) return;
  const std::string& dir = walk.dir;
  std::string path = entry_path(dir, name);
  // What an unpacker wrote is not to be trusted: a symbolic link that it made is never
  // handed to an unpacker as a nested archive, since the unpacker would read through it
  // whatever it points to, outside the work directory included (a device or a FIFO there
  // would hold the run up). The link stays a file for the scanner and is deleted as a link.
  if (walk_entry_is_link(walk, name)) return;
  auto kept = nesting.kept.find(path);
  if (kept != nesting.kept.end() && kept->second == size) return;
  if (!budget_left(rs, nesting)) {
    // What is left is scanned as it lies; the log says the archive was not wholly unpacked.
    log::log_budget_spent(rs, rs.archive_path, name, path, limit_exceeded,
                          spent_budget(rs, nesting));
    rs.not_all_unpacked = 1;
    nesting.walk_over = true;
    return;
  }
  std::optional<platform::FileStamp> before = walk_entry_stamp(walk, name);
  ++nesting.unpacks;
  nesting.unpacked_in_pass = true;
  bool unpacked = run_unpacker(rs, slot, path, dir) == 0;
  if (!unpacked) {
    log::log_nested_unpack_failed(rs, rs.archive_path, name, path, rs.last_errorlevel);
    rs.not_all_unpacked = 1;
  }
  core::stop_if_requested(rs);
  // An unpacker that swapped a directory of the walk's path for something else leaves no
  // path this pass could go on along. The next pass starts again from the work directory
  // held, where the link is a file and the moved directory is walked where it lies now, so
  // that the nested archives this pass had not reached yet are still unpacked; the swap
  // came after an unpack, so maxnested ends a nest that swaps without end.
  if (!walk_path_intact(walk)) {
    nesting.pass_over = true;
    return;
  }
  // An unpacker that wrote a member of the archive's own name over it (arj x -y does) left
  // another nested archive there, which would be deleted unscanned: it stays, and the next
  // pass unpacks it. An archive that holds itself, written over in place with the same
  // bytes, is the same file and goes as any other.
  bool replaced = unpacked && walk_entry_stamp(walk, name) != before;
  if (unpacked && !replaced) delete_walk_entry(rs, walk, name);
  if (!platform::walk_confirm(walk)) {
    nesting.pass_bytes -= std::min(nesting.pass_bytes, size);
    return;
  }
  if (replaced) {
    // A new file: counted at its own size, and no longer one that stays for a failure.
    nesting.pass_bytes -= std::min(nesting.pass_bytes, size);
    nesting.pass_bytes += platform::walk_entry(walk).size;
    nesting.kept.erase(path);
    return;
  }
  nesting.kept[path] = platform::walk_entry(walk).size;
}

// One walk over the whole work directory; nested archives that it unpacks may write files
// where it has been already, which the next pass meets.
void walk_pass(core::RunState& rs, Nesting& nesting) {
  // A pass cut short has met less of the work directory than the one before it.
  nesting.last_pass_bytes = nesting.pass_over ? work_bytes(nesting) : nesting.pass_bytes;
  nesting.pass_bytes = 0;
  nesting.unpacked_in_pass = false;
  nesting.pass_over = false;
  platform::Walk walk{rs.scan_dir, {}};
  start_walk(rs, walk);
  while (next_file(rs, walk)) {
    core::stop_if_requested(rs);
    const platform::DirEntry& entry = platform::walk_entry(walk);
    nesting.pass_bytes += entry.size;
    examine(rs, walk, nesting, entry);
    if (nesting.walk_over || nesting.pass_over) {
      // What is left is scanned as it lies, or met by the next pass, and removed
      // afterwards: the removal walk deletes a link as a link.
      platform::walk_none(walk, rs.tmpdir);
      break;
    }
  }
  // A listing that the host cut short may have hidden nested archives, whose contents
  // the scanner would then never see: the scan of this archive is cancelled.
  if (walk.host_error != 0) core::stop_run(core::msg_scan_cancelled, core::exit_scan_cancelled);
}

void run_scanner(core::RunState& rs) {
  platform::console_write(msg_scanning);
  platform::console_write("\n");
  check_work_dir(rs);
  std::string notes;
  rs.last_errorlevel = platform::run_child(rs.scanner_path, scanner_args(rs), &notes);
  rs.last_notes = core::read_notes(notes);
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

// True when a listing of the work directory shows an entry besides "." and "..". It lists
// the directory that the run holds, not what tmpdir leads to: an unpacker that put an empty
// directory under that name must not have its leftovers passed over unscanned.
bool work_dir_holds_entries(const core::RunState& rs) {
  if (rs.work.fd < 0) return false;
  platform::DirEntry entry;
  int found = platform::find_first_at(rs.work.fd, entry, platform::attr_directory);
  for (; found == 0; found = platform::find_next(entry))
    if (!platform::is_dot_entry(entry.name)) return true;
  return false;
}

// The bytes of the files below the work directory, as the scan's listings count them.
uint64_t work_dir_bytes(const core::RunState& rs) {
  std::string dir;
  platform::Walk walk{dir, {}};
  start_walk(rs, walk);
  uint64_t total = 0;
  while (next_file(rs, walk)) total += platform::walk_entry(walk).size;
  return total;
}

// The name of the copy of an archive in the work directory: its own name, or, when an
// entry of that name is there already (a member the unpacker wrote), the DOS numeric tail
// before the extension, A~1.ZIP, A~2.ZIP and so on.
std::string copy_name(const std::string& name, int tail) {
  if (tail == 0) return name;
  size_t dot = name.rfind('.');
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  return name.substr(0, dot) + "~" + std::to_string(tail) + name.substr(dot);
}

constexpr int copy_names_tried = 100;

// A copy of the top-level archive `archive` put into the work directory, so that the
// scanner reads the archive itself as a file, as it reads a nested archive that its
// unpacker failed on. It is kept from the unpackers as such a nested archive is. No copy
// is made that would take the work directory past maxworkmb.
void place_archive_copy(const core::RunState& rs, std::string_view archive, Nesting& nesting) {
  if (rs.work.fd < 0) return;
  std::optional<std::string> host = platform::dos_to_host(archive);
  if (!host) return;
  const uint64_t budget = static_cast<uint64_t>(rs.max_work_mb) << 20;
  const uint64_t held = work_dir_bytes(rs);
  if (held >= budget) return;
  const std::string base = host->substr(host->rfind('/') + 1);
  for (int tail = 0; tail < copy_names_tried; ++tail) {
    std::string name = copy_name(base, tail);
    platform::CopyResult result = platform::copy_file_at(*host, rs.work.fd, name, budget - held);
    if (result == platform::CopyResult::name_taken) continue;
    if (result != platform::CopyResult::copied) return;
    std::optional<platform::FileStamp> stamp = platform::file_stamp_at(rs.work.fd, name);
    if (stamp)
      nesting.kept[entry_path(rs.tmpdir, platform::host_name_to_dos(name))] =
          static_cast<uint64_t>(stamp->size);
    return;
  }
}

// The passes of the nested unpacking, until one unpacks nothing, then the scanner.
void scan_nest(core::RunState& rs, Nesting& nesting) {
  // Passes go on until one unpacks nothing: then every nested archive in the work
  // directory has been unpacked or stays for a reason. A name that a listing has returned
  // once may come back with new contents, written by a later unpacker, so no name is
  // passed over for having been seen; the budgets end a nest that never runs out.
  do {
    walk_pass(rs, nesting);
  } while (nesting.unpacked_in_pass && !nesting.walk_over);
  if (rs.scans_done == 0) run_scanner(rs);
  ++rs.scans_done;
}

}  // namespace

std::vector<platform::ChildArg> scanner_args(const core::RunState& rs) {
  std::string target = rs.opt_all ? entry_path(rs.tmpdir, "*.*") : rs.tmpdir;
  return {{target, true}, {"/command", false}, {"/nomem", false}};
}

void scan_work_dir(core::RunState& rs) {
  Nesting nesting;
  scan_nest(rs, nesting);
}

void scan_failed_archive(core::RunState& rs, std::string_view archive) {
  Nesting nesting;
  place_archive_copy(rs, archive, nesting);
  if (work_dir_holds_entries(rs)) scan_nest(rs, nesting);
}

}  // namespace kelpo::scan
