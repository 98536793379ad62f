// How a run's end is told: the lines on standard error ("kelpo-unpack: ..."), the same
// failure line for KELPO on its notes channel, and the end by a stop signal, as the caller's
// Control-C would have ended the program.
#pragma once

#include <string>

#include "dest/journal.h"
#include "exit_code.h"
#include "options.h"

namespace kelpo::tools::unpack {

// The failure line on standard error, and for KELPO on its notes channel.
void say_failure(ExitCode code, const std::string& line);

// Ends as the caller's Control-C would have ended us, so KELPO sees how the run ended.
[[noreturn]] void end_by_signal(int sig);

// The unpacking itself, in whichever process reads the archive: its notes and its failure
// line told, its exit code returned; ends the program by the stop signal when one came.
int unpack_and_report(const Options& options, Journal* journal);

}  // namespace kelpo::tools::unpack
