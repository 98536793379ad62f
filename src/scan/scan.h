// The work-directory scan: nested archives unpacked in place, then the scanner once.
#pragma once

#include <vector>

#include "core/run_state.h"
#include "platform/child.h"

namespace kelpo::scan {

// Unpacks the nested archives of the work directory, within the budgets of one top-level
// archive (maxnested, maxworkmb), and runs the scanner over it; its alert names
// archive_path.
void scan_work_dir(core::RunState& rs);

// The scanner's command line for the work directory: TARGET /command /nomem, TARGET being
// tmpdir (with \*.* after it under /all). kelpo /check's live test calls it so too.
std::vector<platform::ChildArg> scanner_args(const core::RunState& rs);

// After a top-level archive whose unpacker failed: what it left in the work directory is
// scanned as scan_work_dir scans, under that archive's name, so that an alert names the
// archive the files came from. An empty work directory is not scanned.
void scan_leftovers(core::RunState& rs);

}  // namespace kelpo::scan
