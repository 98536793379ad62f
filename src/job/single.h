// Single-archive mode: the archive named on the command line.
#pragma once

#include <string_view>

#include "core/report.h"
#include "core/settings.h"
#include "platform/work_dir.h"

namespace kelpo::job {

// Handles the archive as one job in the work directory `work` (whose path is the settings'
// tmpdir); what it leaves there is removed by the caller.
void unpack_single(const core::Settings& settings, core::Report& report,
                   const platform::WorkDir& work, std::string_view archive_arg);

}  // namespace kelpo::job
