// The run driver: KELPO's entry point and the order of a run.
#pragma once

namespace kelpo::run {

// Runs KELPO with the process's argument list and ends the process with the run's exit
// code (through platform::terminate).
[[noreturn]] void run_kelpo(int argc, char** argv);

}  // namespace kelpo::run
