#include "platform/console.h"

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

}  // namespace kelpo::platform
