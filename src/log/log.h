// kelpo.log: its header and summary, every event line, and its display at the end.
// Every text the log holds stands here once.
#pragma once

#include <string_view>

#include "run/run_state.h"

namespace kelpo::log {

inline constexpr std::string_view msg_log_unwritable = "\nWarning: could not write log file: %s\n";

// Opens kelpo.log in the program's directory (append or overwrite) and writes the header.
void open_log(run::RunState& rs);

// Writes the summary and closes the log.
void close_log(run::RunState& rs);

// Clears the screen and shows the whole log.
void show_log(run::RunState& rs);

// Event lines.
void log_archive_unpacked(run::RunState& rs, std::string_view archive);
void log_unpack_failed(run::RunState& rs, std::string_view archive, int errorlevel);
void log_nested_unpack_failed(run::RunState& rs, std::string_view archive,
                              std::string_view nested_name, int errorlevel);
void log_virus_alert(run::RunState& rs, std::string_view archive);

// A fatal text of the work-directory scan: written to the log, which is then closed
// without a summary.
void log_fatal_and_close(run::RunState& rs, std::string_view text);

// Writes raw text to the open log (or to the in-memory log when the file could not be
// opened).
void log_write(run::RunState& rs, std::string_view text);

}  // namespace kelpo::log
