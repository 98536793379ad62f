#include "core/run_end.h"

#include "core/messages.h"
#include "platform/signals.h"

namespace kelpo::core {

// RunEnd holds its own copy of the text, which outlives the caller's buffer during unwinding.
void end_run(std::string_view text, int code) { throw RunEnd{std::string(text), code}; }

void stop_if_requested() {
  if (platform::stop_requested()) end_run(msg_scan_cancelled, exit_scan_cancelled);
}

}  // namespace kelpo::core
