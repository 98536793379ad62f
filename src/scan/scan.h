// The work-directory scan: nested archives unpacked in place, then the scanner once.
#pragma once

#include "run/run_state.h"

namespace kelpo::scan {

void scan_work_dir(run::RunState& rs);

}  // namespace kelpo::scan
