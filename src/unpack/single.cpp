#include "unpack/single.h"

#include "log/log.h"
#include "scan/scan.h"
#include "unpack/extension.h"
#include "unpack/unpacker.h"

namespace kelpo::unpack {

namespace {

constexpr int not_started = -1;

// The first slot, in slot order, whose extension the archive has; packer_count when none.
int slot_for(const run::RunState& rs, std::string_view archive) {
  int k = 0;
  while (k < rs.packer_count && !has_extension(archive, rs.packers[static_cast<size_t>(k)].extension))
    ++k;
  return k;
}

}  // namespace

void unpack_single(run::RunState& rs, std::string_view archive_arg) {
  rs.archive_path = std::string(archive_arg);
  ++rs.archives_found;
  rs.packer_index = slot_for(rs, archive_arg);
  if (rs.packer_index == rs.packer_count) {
    // No unpacker handles this extension: logged as an unpacker that could not be started,
    // so the archive shows as found and not scanned.
    rs.last_errorlevel = not_started;
    log::log_unpack_failed(rs, archive_arg, rs.last_errorlevel);
    return;
  }
  if (run_unpacker(rs, rs.packer_index, archive_arg, rs.tmpdir) != 0) {
    log::log_unpack_failed(rs, archive_arg, rs.last_errorlevel);
    return;
  }
  if (rs.opt_list) log::log_archive_unpacked(rs, archive_arg);
  ++rs.archives_scanned;
  scan::scan_work_dir(rs);
}

}  // namespace kelpo::unpack
