#include "job/search.h"

#include <string>

#include "core/extension.h"
#include "core/job.h"
#include "core/messages.h"
#include "core/part.h"
#include "core/run_end.h"
#include "job/archive.h"
#include "job/remove.h"
#include "log/log.h"
#include "platform/console.h"
#include "platform/walk.h"

namespace kelpo::job {

namespace {

void handle_archive(const core::Settings& settings, core::Report& report, core::Job& job) {
  platform::console_write("\n");
  archive_found(settings, report, job);
  unpack_and_scan(settings, report, job);
  remove_work_files(job);
}

}  // namespace

void search_archives(const core::Settings& settings, core::Report& report,
                     const platform::WorkDir& work, int slot, std::string_view dir_arg) {
  std::string dir;
  platform::Walk walk{dir, {}};
  // The search reads no more than the directory bit of what it lists; an entry it acts
  // on is confirmed first, so one that vanished after the read is passed over.
  walk.types_only = true;
  platform::walk_start(walk, dir_arg);
  while (!platform::walk_done(walk)) {
    core::stop_if_requested();
    if (!platform::walk_next(walk)) {
      // A directory that cannot be listed (no permission) is logged, so that the summary
      // is not read as covering it, and the search goes on. A listing that the host cut
      // short hid archives that would then never be scanned: the run's scan is cancelled
      // rather than called clean.
      if (platform::walk_unlisted(walk)) log::log_search_failed(settings, report, dir);
      platform::walk_leave(walk);
      if (walk.host_error != 0) core::end_run(core::msg_scan_cancelled, core::exit_scan_cancelled);
      continue;
    }
    const platform::DirEntry& entry = platform::walk_entry(walk);
    bool is_dot = platform::is_dot_entry(entry.name);
    // One walk handles every extension of its slot. A name that an earlier slot's list
    // matches too (a.tar.gz under .tar.gz and .gz) belongs to that earlier slot alone, as
    // a nested archive does, so that no archive is unpacked twice.
    bool of_slot = core::slot_for(settings, entry.name) == slot;
    bool candidate = (entry.attribute == platform::attr_directory && !is_dot) || of_slot;
    if (candidate && !platform::walk_confirm(walk)) continue;
    std::string path = platform::entry_path(dir, entry.name);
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
    if (of_slot && core::in_part(settings.part, core::host_path_below(dir_arg, path))) {
      core::Job job(settings.tmpdir, work);
      job.archive_path = path;
      job.slot = slot;
      handle_archive(settings, report, job);
    }
  }
}

}  // namespace kelpo::job
