// Ending the run, from anywhere below the driver.
//
// Every end of a run but the normal one is raised to the driver as a RunEnd: a fault of
// kelpo.ini, of the arguments or of the work directory, the help or /check shown, the
// scanner's fatal codes, a listing cut short by the host, a stop requested from outside.
// The parts below the driver only say that the run ends, with which text and code; the
// driver alone carries it out. Before the log is open the text goes to the screen alone;
// once it is open, the work files are removed, the text goes to the log, which is closed
// without a summary, and to the screen.
#pragma once

#include <string>
#include <string_view>

namespace kelpo::core {

// What the driver is asked to end the run with: the text for the screen (and the log, once
// it is open; empty when the caller has shown all there is) and the exit code.
struct RunEnd {
  std::string text;
  int code = 0;
};

// Ends the run with `text` and `code` (throws RunEnd).
[[noreturn]] void end_run(std::string_view text, int code);

// Acts on a stop requested from outside (platform/signals.h) as on a cancelled scan: ends
// the run with exit code 6 and its text. Called at the run's safe points: after every
// child, and at every step of the walks.
void stop_if_requested();

}  // namespace kelpo::core
