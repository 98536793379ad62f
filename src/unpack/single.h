// Single-archive mode: the archive named on the command line.
#pragma once

#include <string_view>

#include "core/run_state.h"

namespace kelpo::unpack {

void unpack_single(core::RunState& rs, std::string_view archive_arg);

}  // namespace kelpo::unpack
