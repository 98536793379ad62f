/*
 * Turns a pending stop request into a RunStop exception, or into direct termination while no log
 * exists.
 */
#include "core/stop.h"

#include "core/messages.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/stop.h"

namespace kelpo::core {

// RunStop holds only a view, so the characters of text must outlive the unwinding.
void stop_run(std::string_view text, int code) { throw RunStop{text, code}; }

void stop_if_requested(const Report& report) {
  if (!platform::stop_requested()) return;
  // A log kept in memory has no file but still counts as open.
  if (report.log_file == nullptr && !report.log_in_memory) {
    platform::console_write(msg_scan_cancelled);
    platform::terminate(exit_scan_cancelled);
  }
  stop_run(msg_scan_cancelled, exit_scan_cancelled);
}

}  // namespace kelpo::core
