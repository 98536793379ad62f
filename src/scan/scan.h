// The work-directory scan: nested archives unpacked in place, then the scanner once.
#pragma once

#include <string_view>

#include "run/run_state.h"

namespace kelpo::scan {

void scan_work_dir(run::RunState& rs);

// Ends the run on a result that leaves the archives unscanned: the work files are
// removed, the text goes to the log, which is closed without a summary, and to the screen.
[[noreturn]] void stop_run(run::RunState& rs, std::string_view text, int code);

// Acts on a stop requested from outside (platform/stop.h) as on a cancelled scan: with
// exit code 6 and its text, through stop_run once the log is open. Before that the work
// directory holds nothing of this run and there is no log: the text goes to the screen
// alone. Called at the run's safe points: after every child, and at every step of the walks.
void stop_if_requested(run::RunState& rs);

}  // namespace kelpo::scan
