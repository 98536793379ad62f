// Archive search: one directory tree, one packer slot.
#pragma once

#include <string_view>

#include "core/report.h"
#include "core/settings.h"
#include "platform/work_dir.h"

namespace kelpo::job {

// Walks the tree under `dir` and handles every archive of packer slot `slot` in it, each
// as a job of its own in the work directory `work` (whose path is the settings' tmpdir).
void search_archives(const core::Settings& settings, core::Report& report,
                     const platform::WorkDir& work, int slot, std::string_view dir);

}  // namespace kelpo::job
