// The configuration loader: kelpo.ini into the run state and the packer table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/run_state.h"

namespace kelpo::config {

// Fills the run state from kelpo.ini; counts faults in error_count or ends the run with
// exit code 8 or 9.
void load_config(core::RunState& rs);

// Splits a parms value at every blank (only 0x20): n blanks give n + 1 parameters, empty
// ones included. Any number of words.
std::vector<std::string> split_parms(std::string_view raw);

}  // namespace kelpo::config
