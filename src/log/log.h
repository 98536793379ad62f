// kelpo.log: its header and summary, every event line, and its display at the end.
// Every text the log holds stands here once.
#pragma once

#include <string_view>

#include "core/run_state.h"

namespace kelpo::log {

inline constexpr std::string_view msg_log_unwritable = "\nWarning: could not write log file: %s\n";
inline constexpr std::string_view msg_log_unreadable = "\nWarning: could not read log file: %s\n";

// The line kinds of kelpo.log, in the order in which a run writes them.
inline constexpr std::string_view log_header_start = "KELPO for SKORVA Professional logfile - ";
inline constexpr std::string_view log_header_date = "%d.%d.%d";  // day, month, year
inline constexpr std::string_view log_header_time = " %2d:%02d\n\n";  // hour, minute
inline constexpr std::string_view log_banner = "%s\n\n";
inline constexpr std::string_view log_unpacked = "Archive unpacked:  %s\n";
inline constexpr std::string_view log_unpack_error = "Unable to unpack:  %s  (Errorlevel: %d)\n";
inline constexpr std::string_view log_nested_unpack_error =
    "Unable to unpack: %s: %s  (Errorlevel: %d)\n";
inline constexpr std::string_view log_search_error = "Unable to search:  %s\n";
inline constexpr std::string_view log_virus = "SKORVA VIRUSALERT: %s\n";
inline constexpr std::string_view log_archives_found = "\nArchives found:   %d\n";
inline constexpr std::string_view log_archives_scanned = "Archives scanned: %d\n";
inline constexpr std::string_view log_runtime = "\nTotal runtime: %d minutes %d seconds\n";
inline constexpr std::string_view log_verdict_virus = "\nViruses detected or suspected.\n\n";
inline constexpr std::string_view log_verdict_clean = "\nNo viruses found.\n\n";

// Opens kelpo.log in the program's directory (append or overwrite) and writes the header.
void open_log(core::RunState& rs);

// Writes the summary and closes the log.
void close_log(core::RunState& rs);

// Clears the screen and shows the whole log.
void show_log(core::RunState& rs);

// Event lines.
void log_archive_unpacked(core::RunState& rs, std::string_view archive);
void log_unpack_failed(core::RunState& rs, std::string_view archive, int errorlevel);
void log_nested_unpack_failed(core::RunState& rs, std::string_view archive,
                              std::string_view nested_name, int errorlevel);
void log_virus_alert(core::RunState& rs, std::string_view archive);
void log_search_failed(core::RunState& rs, std::string_view directory);

// A fatal text of the work-directory scan: written to the log, which is then closed
// without a summary.
void log_fatal_and_close(core::RunState& rs, std::string_view text);

// Writes raw text to the open log, and keeps it with the run's lines for their display.
void log_write(core::RunState& rs, std::string_view text);

}  // namespace kelpo::log
