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

// A screen that is a pipe whose reader has left (kelpo DIR | head) makes every later write
// fail, and the failure is ignored, as on DOS: SIGPIPE is ignored from here on, so that it
// never ends a run. Called once, at the start of the run. A SIGPIPE that the run was
// started with ignored stays so; one at its default is given at its default to every child.
void ignore_broken_pipe();

// True when the run was started with SIGPIPE at its default (before ignore_broken_pipe).
bool broken_pipe_default_at_start();

}  // namespace kelpo::platform
