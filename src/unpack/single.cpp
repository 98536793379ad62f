#include "unpack/single.h"

#include "core/extension.h"
#include "core/job.h"
#include "core/part.h"
#include "core/stop.h"
#include "log/log.h"
#include "log/report.h"
#include "scan/scan.h"
#include "scan/unpacker.h"

namespace kelpo::unpack {

namespace {

constexpr int not_started = -1;

// The part of a single archive is that of its name, as if the directory that holds it had
// been searched: a split run given the same archive handles it in one part only.
bool single_in_part(const core::Settings& settings, std::string_view archive_arg) {
  size_t cut = archive_arg.find_last_of("\\/:");
  std::string_view holder = cut == std::string_view::npos ? std::string_view{} : archive_arg.substr(0, cut + 1);
  return core::in_part(settings.part, core::host_path_below(holder, archive_arg));
}

}  // namespace

void unpack_single(const core::Settings& settings, core::Report& report,
                   const platform::WorkDir& work, std::string_view archive_arg) {
  if (!single_in_part(settings, archive_arg)) return;
  core::Job job(settings.tmpdir, work);
  job.archive_path = std::string(archive_arg);
  ++report.archives_found;
  report::report_archive_found(settings, report, job);
  job.slot = core::slot_for(settings, archive_arg);
  if (job.slot == settings.packer_count) {
    // No unpacker handles this extension: logged as an unpacker that could not be started,
    // so the archive shows as found and not scanned.
    job.last_errorlevel = not_started;
    job.last_notes = {};
    log::log_unpack_failed(settings, report, job, archive_arg, job.last_errorlevel);
    report.not_all_unpacked = 1;
    return;
  }
  bool unpacked = scan::run_unpacker(settings, job, job.slot, archive_arg, job.tmpdir) == 0;
  if (unpacked) {
    log::log_archive_unpacked(settings, report, archive_arg);
  } else {
    log::log_unpack_failed(settings, report, job, archive_arg, job.last_errorlevel);
    report.not_all_unpacked = 1;
  }
  core::stop_if_requested();
  if (!unpacked) {
    // The archive, as a copy, and what the failing unpacker left: the scanner still looks.
    scan::scan_failed_archive(settings, report, job, archive_arg);
    return;
  }
  ++report.archives_scanned;
  scan::scan_work_dir(settings, report, job);
}

}  // namespace kelpo::unpack
