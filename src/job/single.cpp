#include "job/single.h"

#include "core/extension.h"
#include "core/job.h"
#include "core/part.h"
#include "job/archive.h"
#include "log/log.h"

namespace kelpo::job {

namespace {

constexpr int not_started = -1;

// The part of a single archive is that of its name, as if the directory that holds it had
// been searched: a split run given the same archive handles it in one part only.
bool single_in_part(const core::Settings& settings, std::string_view archive_arg) {
  size_t cut = archive_arg.find_last_of("\\/:");
  std::string_view holder =
      cut == std::string_view::npos ? std::string_view{} : archive_arg.substr(0, cut + 1);
  return core::in_part(settings.part, core::host_path_below(holder, archive_arg));
}

}  // namespace

void unpack_single(const core::Settings& settings, core::Report& report,
                   const platform::WorkDir& work, std::string_view archive_arg) {
  if (!single_in_part(settings, archive_arg)) return;
  core::Job job(settings.tmpdir, work);
  job.archive_path = std::string(archive_arg);
  archive_found(settings, report, job);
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
  unpack_and_scan(settings, report, job);
}

}  // namespace kelpo::job
