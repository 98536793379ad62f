// Archive search: one directory tree, one packer slot.
#pragma once

#include <string_view>

#include "core/run_state.h"

namespace kelpo::unpack {

// Walks the tree under `dir` and handles every archive of slot packer_index in it.
void search_archives(core::RunState& rs, std::string_view dir);

}  // namespace kelpo::unpack
