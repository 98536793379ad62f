// The work-directory removal: everything below the work directory is deleted.
#pragma once

#include <string_view>

#include "run/run_state.h"

namespace kelpo::scan {

// Empties the work directory; leaves it in place and remove_dir equal to tmpdir.
void remove_work_files(run::RunState& rs);

// The work-directory test: true only for a path that lies below tmpdir.
bool in_work_dir(const run::RunState& rs, std::string_view path);

}  // namespace kelpo::scan
