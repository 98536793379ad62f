// Ending the run early, from anywhere below the driver.
//
// A result that leaves archives unscanned (the scanner's fatal codes, a listing cut short
// by the host, a stop requested from outside) ends the run as the driver decides: the work
// files are removed, the text goes to the log, which is closed without a summary, and to
// the screen. The parts below the driver only say that the run ends and why; the request
// unwinds to the driver, which carries it out and ends the run through terminate().
#pragma once

#include <string_view>

#include "core/report.h"

namespace kelpo::core {

// What the driver is asked to end the run with.
struct RunStop {
  std::string_view text;
  int code;
};

// Ends the run on a result that leaves the archives unscanned (throws RunStop).
[[noreturn]] void stop_run(std::string_view text, int code);

// Acts on a stop requested from outside (platform/stop.h) as on a cancelled scan: with
// exit code 6 and its text, through stop_run once the log is open. Before that the work
// directory holds nothing of this run and there is no log: the text goes to the screen
// alone. Called at the run's safe points: after every child, and at every step of the walks.
void stop_if_requested(const Report& report);

}  // namespace kelpo::core
