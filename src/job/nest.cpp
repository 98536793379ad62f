#include "job/nest.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "core/extension.h"
#include "core/messages.h"
#include "core/scanner_codes.h"
#include "core/run_end.h"
#include "log/log.h"
#include "platform/child.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/file_ops.h"
#include "platform/find.h"
#include "platform/walk.h"
#include "job/remove.h"
#include "job/unpacker.h"

namespace kelpo::job {

namespace {

using platform::entry_path;

constexpr std::string_view msg_scanning = "\nScanning with SKORVA...\n";

// The errorlevel of the unpackers' "limit exceeded", logged for the nested archive that a
// spent budget leaves unpacked.
constexpr int limit_exceeded = 4;

// The nested unpacking of one top-level archive, over every pass of its walk.
//
// The budgets count what the disk pays: each file its allocated size (its length, when
// that is more) rounded up to the block and at least one block, each directory one block
// (DirEntry::disk_size), and the files and directories. The listings meet what an
// unpacker wrote only when they come to it, which in a directory of many nested archives
// is after all of them were unpacked; so the work file system's counters are read before
// and after each unpacker too, and what it took there counts at once. Other writers on
// that file system move the counters as well: when the counters alone would spend a
// budget, the work directory is counted entry by entry, and that count decides.
struct Nesting {
  // Nested archives that stay files for the scanner (their unpacker failed, or they could
  // not be deleted after unpacking), by path, with their size: none is handed to an
  // unpacker again, unless a later unpacker wrote another file of that name there.
  std::unordered_map<std::string, uint64_t> kept;
  int unpacks = 0;
  // What the listings of this pass have met, in disk bytes (an unpacked and deleted nested
  // archive taken off again) and in entries.
  uint64_t pass_bytes = 0;
  uint64_t pass_entries = 0;
  // The work directory at a known point: the end of the pass before, or the last count.
  uint64_t base_bytes = 0;
  uint64_t base_entries = 0;
  // What the unpackers took on the work file system since that point (a deleted nested
  // archive given back).
  uint64_t made_bytes = 0;
  uint64_t made_entries = 0;
  bool unpacked_in_pass = false;
  bool walk_over = false;  // a budget was spent, or the walk cannot go on
  bool pass_over = false;  // this pass cannot go on; the next one starts afresh
};

// The work directory as the listings have seen it (the pass so far, with the directories
// it entered), or as it was at the known point with what the unpackers took since,
// whichever is more: both fall short of what lies there only by what no listing and no
// unpacker has shown yet.
uint64_t work_bytes(const Nesting& nesting, const platform::Walk& walk) {
  return std::max(nesting.pass_bytes + walk.dirs_disk_size,
                  nesting.base_bytes + nesting.made_bytes);
}

uint64_t work_entries(const Nesting& nesting, const platform::Walk& walk) {
  return std::max(nesting.pass_entries + walk.dirs_entered,
                  nesting.base_entries + nesting.made_entries);
}

// The budget that `bytes` and `entries` spend, or nothing while both are within theirs.
std::optional<std::string_view> spent_by(const core::Settings& settings, uint64_t bytes,
                                         uint64_t entries) {
  if (bytes > (static_cast<uint64_t>(std::max(settings.max_work_mb, 0)) << 20)) return "maxworkmb";
  if (entries > static_cast<uint64_t>(std::max(settings.max_files, 0))) return "maxfiles";
  return std::nullopt;
}

// Every entry below the work directory and what it costs, by the listings' own rule. The
// count only lists: it removes nothing and reaches every level from descriptors.
void count_work_dir(const core::Job& job, uint64_t& bytes, uint64_t& entries) {
  bytes = 0;
  entries = 0;
  std::string dir;
  platform::Walk walk{dir, {}};
  if (job.work.fd < 0) return;
  platform::walk_start_at(walk, job.tmpdir, job.work.fd);
  while (!platform::walk_done(walk)) {
    if (!platform::walk_next(walk)) {
      platform::walk_leave(walk);
      continue;
    }
    const platform::DirEntry& entry = platform::walk_entry(walk);
    if (platform::is_dot_entry(entry.name)) continue;
    bytes += entry.disk_size;
    ++entries;
    if (entry.attribute == platform::attr_directory) {
      std::string sub = entry.name;
      platform::walk_enter(walk, sub);
    }
  }
}

// The key of the budget that is spent (maxnested, maxworkmb, maxfiles), or nothing. The
// work file system bounds both of the disk's budgets as well: once it keeps no more than
// its reserve (platform::fs_reserve_kept), they are spent whatever they allow, so that no
// unpacker, kelpo-unpack's floor or not, is handed a nearly full disk.
std::optional<std::string_view> spent_budget(const core::Settings& settings, const core::Job& job,
                                             Nesting& nesting, const platform::Walk& walk) {
  if (nesting.unpacks >= settings.max_nested) return "maxnested";
  if (std::optional<platform::FsCounters> fs = platform::fs_counters_at(job.work.fd);
      fs && !platform::fs_reserve_kept(*fs))
    return fs->counts_inodes && fs->free_inodes < fs->inodes / 10 ? "maxfiles" : "maxworkmb";
  const uint64_t seen_bytes = nesting.pass_bytes + walk.dirs_disk_size;
  const uint64_t seen_entries = nesting.pass_entries + walk.dirs_entered;
  if (auto spent = spent_by(settings, seen_bytes, seen_entries)) return spent;
  if (!spent_by(settings, work_bytes(nesting, walk), work_entries(nesting, walk)))
    return std::nullopt;
  // The counters moved past a budget: the count of what lies there decides, and is the
  // known point from now on.
  count_work_dir(job, nesting.base_bytes, nesting.base_entries);
  nesting.made_bytes = 0;
  nesting.made_entries = 0;
  return spent_by(settings, nesting.base_bytes, nesting.base_entries);
}

// Runs the unpacker of `slot` on a nested archive, and counts what it took on the work
// file system. A reading that fails counts nothing: the listings still meet it all.
int unpack_counted(const core::Settings& settings, core::Job& job, Nesting& nesting, int slot,
                   const std::string& path, const std::string& dir) {
  std::optional<platform::FsCounters> before = platform::fs_counters_at(job.work.fd);
  int level = run_unpacker(settings, job, slot, path, dir);
  std::optional<platform::FsCounters> after =
      before ? platform::fs_counters_at(job.work.fd) : std::nullopt;
  if (before && after) {
    nesting.made_bytes += platform::fs_cost_between(*before, *after);
    nesting.made_entries += platform::fs_inodes_between(*before, *after);
  }
  return level;
}


// A nested archive is unpacked into the directory that holds it, by the first slot whose
// extension it has, and then deleted, so that the scanner meets its contents. One that its
// unpacker fails on stays for the scanner: an unreadable or encrypted archive, or a plain
// file with an archive's name, is scanned as it is instead of vanishing unscanned.
void examine(const core::Settings& settings, core::Report& report, core::Job& job,
             platform::Walk& walk, Nesting& nesting, const platform::DirEntry& entry) {
  const std::string name = entry.name;
  const uint64_t size = entry.size;
  const uint64_t disk_size = entry.disk_size;
  int slot = core::slot_for(settings, name);
  if (slot == settings.packer_count) return;
  const std::string& dir = walk.dir;
  std::string path = entry_path(dir, name);
  // What an unpacker wrote is not to be trusted: a symbolic link that it made is never
  // handed to an unpacker as a nested archive, since the unpacker would read through it
  // whatever it points to, outside the work directory included (a device or a FIFO there
  // would hold the run up). The link stays a file for the scanner and is deleted as a link.
  if (walk_entry_is_link(walk, name)) return;
  auto kept = nesting.kept.find(path);
  if (kept != nesting.kept.end() && kept->second == size) return;
  if (std::optional<std::string_view> spent = spent_budget(settings, job, nesting, walk)) {
    // What is left is scanned as it lies; the log says the archive was not wholly unpacked.
    log::log_budget_spent(settings, report, job, job.archive_path, name, path, limit_exceeded,
                          *spent);
    report.not_all_unpacked = 1;
    nesting.walk_over = true;
    return;
  }
  std::optional<platform::FileStamp> before = walk_entry_stamp(walk, name);
  ++nesting.unpacks;
  nesting.unpacked_in_pass = true;
  bool unpacked = unpack_counted(settings, job, nesting, slot, path, dir) == 0;
  if (!unpacked) {
    log::log_nested_unpack_failed(settings, report, job, job.archive_path, name, path,
                                  job.last_errorlevel);
    report.not_all_unpacked = 1;
  }
  core::stop_if_requested();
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
  if (unpacked && !replaced) delete_walk_entry(job, walk, name);
  if (!platform::walk_confirm(walk)) {
    nesting.pass_bytes -= std::min(nesting.pass_bytes, disk_size);
    nesting.made_bytes -= std::min(nesting.made_bytes, disk_size);
    return;
  }
  if (replaced) {
    // A new file: counted at its own size, and no longer one that stays for a failure.
    nesting.pass_bytes -= std::min(nesting.pass_bytes, disk_size);
    nesting.pass_bytes += platform::walk_entry(walk).disk_size;
    nesting.kept.erase(path);
    return;
  }
  nesting.kept[path] = platform::walk_entry(walk).size;
}

// What a pass saw becomes the pass before the next one. A pass cut short has met less of
// the work directory than the one before it had, with what the unpackers took since.
void end_pass(Nesting& nesting, const platform::Walk& walk) {
  nesting.base_bytes = nesting.pass_over ? work_bytes(nesting, walk)
                                         : nesting.pass_bytes + walk.dirs_disk_size;
  nesting.base_entries = nesting.pass_over ? work_entries(nesting, walk)
                                           : nesting.pass_entries + walk.dirs_entered;
  nesting.pass_bytes = 0;
  nesting.pass_entries = 0;
  nesting.made_bytes = 0;
  nesting.made_entries = 0;
  nesting.pass_over = false;
}

// One walk over the whole work directory; nested archives that it unpacks may write files
// where it has been already, which the next pass meets.
void walk_pass(const core::Settings& settings, core::Report& report, core::Job& job,
               Nesting& nesting) {
  nesting.unpacked_in_pass = false;
  platform::Walk walk{job.scan_dir, {}};
  // The unpackers write into the directory being listed: its listing takes their entries
  // from the host's notices, so that a chain of nested archives in a large directory costs
  // each link its own entries, not the whole directory read again.
  walk.watch = true;
  start_walk(job, walk);
  while (next_file(job, walk)) {
    core::stop_if_requested();
    const platform::DirEntry& entry = platform::walk_entry(walk);
    nesting.pass_bytes += entry.disk_size;
    ++nesting.pass_entries;
    examine(settings, report, job, walk, nesting, entry);
    if (nesting.walk_over || nesting.pass_over) {
      // What is left is scanned as it lies, or met by the next pass, and removed
      // afterwards: the removal walk deletes a link as a link.
      platform::walk_none(walk, job.tmpdir);
      break;
    }
  }
  end_pass(nesting, walk);
  // A listing that the host cut short may have hidden nested archives, whose contents
  // the scanner would then never see: the scan of this archive is cancelled.
  if (walk.host_error != 0) core::end_run(core::msg_scan_cancelled, core::exit_scan_cancelled);
}

void run_scanner(const core::Settings& settings, core::Report& report, core::Job& job) {
  platform::console_write(msg_scanning);
  platform::console_write("\n");
  check_work_dir(job);
  std::string notes;
  job.last_errorlevel =
      job.children->run(settings.scanner_path, scanner_args(settings, job), &notes);
  job.last_notes = core::read_notes(notes);
  int level = job.last_errorlevel;
  if (core::is_workscan_alert(level)) {
    log::log_virus_alert(settings, report, job, job.archive_path);
    report.virus_found = 1;
  } else if (level == core::workscan_no_memory) {
    core::end_run(core::msg_no_memory, core::exit_no_memory);
  } else if (core::is_workscan_cancelled(level) || core::is_workscan_no_verdict(level)) {
    // A scanner that could not be started, or ended abnormally, has scanned nothing:
    // taking that for a clean scan would report "No viruses found." for unscanned archives.
    core::end_run(core::msg_scan_cancelled, core::exit_scan_cancelled);
  }
  // A verdict of the scanner that ends the run goes first; an alert is logged before.
  core::stop_if_requested();
}

// True when a listing of the work directory shows an entry besides "." and "..". It lists
// the directory that the run holds, not what tmpdir leads to: an unpacker that put an empty
// directory under that name must not have its leftovers passed over unscanned.
bool work_dir_holds_entries(const core::Job& job) {
  if (job.work.fd < 0) return false;
  platform::DirEntry entry;
  int found = platform::find_first_at(job.work.fd, entry, platform::attr_directory);
  for (; found == 0; found = platform::find_next(entry))
    if (!platform::is_dot_entry(entry.name)) return true;
  return false;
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
// is made that would take the work directory past maxworkmb or maxfiles.
void place_archive_copy(const core::Settings& settings, const core::Job& job,
                        std::string_view archive, Nesting& nesting) {
  if (job.work.fd < 0) return;
  std::optional<std::string> host = platform::dos_to_host(archive);
  if (!host) return;
  // What the work directory holds, as the budgets count it (disk blocks, entries).
  const uint64_t budget = static_cast<uint64_t>(settings.max_work_mb) << 20;
  uint64_t held = 0;
  uint64_t entries = 0;
  count_work_dir(job, held, entries);
  if (held >= budget || entries >= static_cast<uint64_t>(std::max(settings.max_files, 0))) return;
  const std::string base = host->substr(host->rfind('/') + 1);
  for (int tail = 0; tail < copy_names_tried; ++tail) {
    std::string name = copy_name(base, tail);
    platform::CopyResult result = platform::copy_file_at(*host, job.work.fd, name, budget - held);
    if (result == platform::CopyResult::name_taken) continue;
    if (result != platform::CopyResult::copied) return;
    std::optional<platform::FileStamp> stamp = platform::file_stamp_at(job.work.fd, name);
    if (stamp)
      nesting.kept[entry_path(job.tmpdir, platform::host_name_to_dos(name))] =
          static_cast<uint64_t>(stamp->size);
    return;
  }
}

// The passes of the nested unpacking, until one unpacks nothing, then the scanner.
void scan_nest(const core::Settings& settings, core::Report& report, core::Job& job,
               Nesting& nesting) {
  // Passes go on until one unpacks nothing: then every nested archive in the work
  // directory has been unpacked or stays for a reason. A name that a listing has returned
  // once may come back with new contents, written by a later unpacker, so no name is
  // passed over for having been seen; the budgets end a nest that never runs out.
  do {
    walk_pass(settings, report, job, nesting);
  } while (nesting.unpacked_in_pass && !nesting.walk_over);
  run_scanner(settings, report, job);
}

}  // namespace

std::vector<platform::ChildArg> scanner_args(const core::Settings& settings,
                                             const core::Job& job) {
  std::string target = settings.opt_all ? entry_path(job.tmpdir, "*.*") : job.tmpdir;
  return {{target, true}, {"/command", false}, {"/nomem", false}};
}

void scan_work_dir(const core::Settings& settings, core::Report& report, core::Job& job) {
  Nesting nesting;
  scan_nest(settings, report, job, nesting);
}

void scan_failed_archive(const core::Settings& settings, core::Report& report, core::Job& job,
                         std::string_view archive) {
  Nesting nesting;
  place_archive_copy(settings, job, archive, nesting);
  if (work_dir_holds_entries(job)) scan_nest(settings, report, job, nesting);
}

}  // namespace kelpo::job
