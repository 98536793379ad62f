#include "unpack/single.h"

#include "core/extension.h"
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
bool single_in_part(const core::RunState& rs, std::string_view archive_arg) {
  size_t cut = archive_arg.find_last_of("\\/:");
  std::string_view holder = cut == std::string_view::npos ? std::string_view{} : archive_arg.substr(0, cut + 1);
  return core::in_part(rs.part, core::host_path_below(holder, archive_arg));
}

}  // namespace

void unpack_single(core::RunState& rs, std::string_view archive_arg) {
  if (!single_in_part(rs, archive_arg)) return;
  rs.archive_path = std::string(archive_arg);
  ++rs.archives_found;
  report::report_archive_found(rs);
  rs.packer_index = core::slot_for(rs, archive_arg);
  if (rs.packer_index == rs.packer_count) {
    // No unpacker handles this extension: logged as an unpacker that could not be started,
    // so the archive shows as found and not scanned.
    rs.last_errorlevel = not_started;
    rs.last_notes = {};
    log::log_unpack_failed(rs, archive_arg, rs.last_errorlevel);
    rs.not_all_unpacked = 1;
    return;
  }
  bool unpacked = scan::run_unpacker(rs, rs.packer_index, archive_arg, rs.tmpdir) == 0;
  if (unpacked) {
    log::log_archive_unpacked(rs, archive_arg);
  } else {
    log::log_unpack_failed(rs, archive_arg, rs.last_errorlevel);
    rs.not_all_unpacked = 1;
  }
  core::stop_if_requested(rs);
  if (!unpacked) {
    // The archive, as a copy, and what the failing unpacker left: the scanner still looks.
    scan::scan_failed_archive(rs, archive_arg);
    return;
  }
  ++rs.archives_scanned;
  scan::scan_work_dir(rs);
}

}  // namespace kelpo::unpack
