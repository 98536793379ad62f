// The work-directory scan: nested archives unpacked in place, then the scanner once.
#pragma once

#include "core/run_state.h"

namespace kelpo::scan {

void scan_work_dir(core::RunState& rs);

}  // namespace kelpo::scan
