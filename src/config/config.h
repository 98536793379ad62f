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

// Splits an extension value at blanks into its extensions; runs of blanks and blanks at
// either end give no empty extension, so an empty or all-blank value gives none.
std::vector<std::string> split_extensions(std::string_view raw);

// The name of the section of packer slot `index`: "Packer1" for slot 0.
std::string packer_section(int index);

}  // namespace kelpo::config
