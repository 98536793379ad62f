// Process-wide services: the program's own path and the end of the run.
#pragma once

#include <string>

namespace kelpo::platform {

// The running executable's real path in DOS form, e.g. C:\opt\kelpo\kelpo: argument 0 as
// DOS gives it, so that kelpo.ini, kelpo.log and kelpo.hlp are found beside the binary.
std::string program_path();

// Flushes and closes every open stream and ends the program with the exit code.
[[noreturn]] void terminate(int code);

}  // namespace kelpo::platform
