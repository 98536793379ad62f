// Console output: every message of KELPO goes to standard output, none to an error stream.
#pragma once

#include <string_view>

namespace kelpo::platform {

// Writes the text as it stands (never used as a format).
void console_write(std::string_view text);

// Blanks the screen and homes the cursor: the ANSI sequence, only when standard output
// is a terminal, so that redirected output holds no control bytes.
void clear_screen();

// Flushes standard output; done before a child program starts.
void console_flush();

}  // namespace kelpo::platform
