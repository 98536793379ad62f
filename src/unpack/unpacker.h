// Unpacker invocation: one archive, one packer slot, one destination.
#pragma once

#include <string_view>

#include "run/run_state.h"

namespace kelpo::unpack {

// Runs the slot's unpacker with its parms, the archive and the destination; stores the
// errorlevel in last_errorlevel and returns it.
int run_unpacker(run::RunState& rs, int slot, std::string_view archive,
                 std::string_view destination);

}  // namespace kelpo::unpack
