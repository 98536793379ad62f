// Command-line checks and the help text.
#pragma once

#include "core/run_state.h"

namespace kelpo::run {

// Returns only when the scanner exists and the command line is sound; otherwise ends the
// run with exit code 1 (scanner missing) or 10 (help shown).
void check_arguments(core::RunState& rs);

// Copies kelpo.hlp from the program's directory to the screen.
void show_help(core::RunState& rs);

// The count rule: true when the command line has too few arguments for the options given.
// /part, like /all and /list, names nothing to search and so is no argument of its own.
bool too_few_arguments(int arg_count, bool opt_all, bool opt_list, bool opt_part = false);

}  // namespace kelpo::run
