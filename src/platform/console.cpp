#include "platform/console.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>

namespace kelpo::platform {

void console_write(std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
}

void clear_screen() {
  if (::isatty(STDOUT_FILENO)) console_write("\x1b[2J\x1b[H");
}

void console_flush() { std::fflush(stdout); }

namespace {
bool pipe_default_at_start = true;
bool pipe_ignored = false;
}  // namespace

void ignore_broken_pipe() {
  // A second call would take KELPO's own choice for the one it was started with.
  if (pipe_ignored) return;
  pipe_ignored = true;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction old {};
  if (sigaction(SIGPIPE, &ignore, &old) == 0) pipe_default_at_start = old.sa_handler == SIG_DFL;
}

bool broken_pipe_default_at_start() { return pipe_default_at_start; }

}  // namespace kelpo::platform
