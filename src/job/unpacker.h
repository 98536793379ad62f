// Unpacker invocation: one archive, one packer slot, one destination. Used by the archive
// search and the single-archive mode for top-level archives, and by the work-directory
// scan for nested ones.
#pragma once

#include <string_view>
#include <vector>

#include "core/job.h"
#include "core/settings.h"
#include "platform/child.h"

namespace kelpo::job {

// The slot's unpacker's command line: its parms, the archive and the destination.
std::vector<platform::ChildArg> unpacker_args(const core::Settings& settings, int slot,
                                              std::string_view archive,
                                              std::string_view destination);

// Runs the slot's unpacker with its parms, the archive and the destination; stores the
// errorlevel in the job's last_errorlevel and returns it. A stop requested while the unpacker ran
// is left to the caller, which logs the unpacker's line first (core::stop_if_requested).
int run_unpacker(const core::Settings& settings, core::Job& job, int slot,
                 std::string_view archive, std::string_view destination);

}  // namespace kelpo::job
