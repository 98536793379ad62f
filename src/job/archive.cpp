#include "job/archive.h"

#include "job/nest.h"
#include "job/unpacker.h"
#include "log/log.h"
#include "log/report.h"
#include "core/run_end.h"

namespace kelpo::job {

void archive_found(const core::Settings& settings, core::Report& report, const core::Job& job) {
  ++report.archives_found;
  report::report_archive_found(settings, report, job);
}

void unpack_and_scan(const core::Settings& settings, core::Report& report, core::Job& job) {
  bool unpacked = run_unpacker(settings, job, job.slot, job.archive_path, job.tmpdir) == 0;
  if (unpacked) {
    log::log_archive_unpacked(settings, report, job.archive_path);
  } else {
    log::log_unpack_failed(settings, report, job, job.archive_path, job.last_errorlevel);
    report.not_all_unpacked = 1;
  }
  core::stop_if_requested();
  if (!unpacked) {
    // The archive itself, as a copy, and what its failing unpacker left are scanned now,
    // under this archive's name, and not with the next archive's files, whose alert would
    // name the wrong archive. The archive still counts as not scanned.
    scan_failed_archive(settings, report, job, job.archive_path);
    return;
  }
  ++report.archives_scanned;
  scan_work_dir(settings, report, job);
}

}  // namespace kelpo::job
