// kelpo /check: what KELPO reads from kelpo.ini, whether each program it names exists, and
// a warning for each line that is probably a mistake. KELPO's reader passes over such a
// line in silence (a key after an empty line, a header with a blank, a last line without
// its line feed), and a run then finds no archive without a word of why.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/run_state.h"

namespace kelpo::run {

// Reads kelpo.ini as a run does, shows what it read, runs the live test (check_live.h) and
// shows every warning, and ends with exit code 0 when there is nothing to warn about, 10
// otherwise. Only the live test starts programs, in a temporary directory of its own that
// it removes; nothing else is made and no log is written.
[[noreturn]] void check_config(core::RunState& rs);

// The warnings about the lines of a kelpo.ini text as the text file gives it (CR dropped,
// ended at Control-Z): lines the reader never takes, values that end in a blank.
std::vector<std::string> line_warnings(std::string_view text);

// The warnings about the packer table: extensions without their dot, empty lists, empty
// parameters, and extensions that an earlier slot takes first.
std::vector<std::string> slot_warnings(const core::RunState& rs);

}  // namespace kelpo::run
