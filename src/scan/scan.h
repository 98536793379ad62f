// The work-directory scan: nested archives unpacked in place, then the scanner once.
#pragma once

#include <string_view>
#include <vector>

#include "core/run_state.h"
#include "platform/child.h"

namespace kelpo::scan {

// Unpacks the nested archives of the work directory, within the budgets of one top-level
// archive (maxnested, maxworkmb, maxfiles), and runs the scanner over it; its alert names
// archive_path.
void scan_work_dir(core::RunState& rs);

// The scanner's command line for the work directory: TARGET /command /nomem, TARGET being
// tmpdir (with \*.* after it under /all). kelpo /check's live test calls it so too.
std::vector<platform::ChildArg> scanner_args(const core::RunState& rs);

// After a top-level archive whose unpacker failed (any nonzero errorlevel): a copy of the
// archive `archive` (the path it was handed to the unpacker by) is put into the work
// directory under its own name, beside what the unpacker left there, unless it would take
// the work directory past maxworkmb or maxfiles; then all of it is scanned as scan_work_dir scans,
// under archive_path, so that an alert names the archive. The copy itself is never handed
// to an unpacker: the scanner reads it as a file, as a scanner that reads archives itself
// would read the user's. A work directory left empty is not scanned.
void scan_failed_archive(core::RunState& rs, std::string_view archive);

}  // namespace kelpo::scan
