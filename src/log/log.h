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
// After an alert, one line per file that the scanner named on the notes channel: the
// member's path in the work directory, then the signature.
inline constexpr std::string_view log_finding = "    %s: %s\n";
// After an "Unable to unpack" line, the reason the unpacker gave on the notes channel.
inline constexpr std::string_view log_reason = "    %s\n";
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

// Event lines. Each event goes to the report too (log/report.h), whether or not it has a
// line in the log: an unpacked archive is logged only with /list.
void log_archive_unpacked(core::RunState& rs, std::string_view archive);
// The reason line and the report take the unpacker's notes from last_notes.
void log_unpack_failed(core::RunState& rs, std::string_view archive, int errorlevel);
// `nested_path`: the nested archive's DOS path, for the report.
void log_nested_unpack_failed(core::RunState& rs, std::string_view archive,
                              std::string_view nested_name, std::string_view nested_path,
                              int errorlevel);
// A nested archive left as it lies because a budget (`budget`: maxnested, maxworkmb,
// maxfiles) was spent: the "Unable to unpack" line with the errorlevel given, and no
// reason line.
void log_budget_spent(core::RunState& rs, std::string_view archive, std::string_view nested_name,
                      std::string_view nested_path, int errorlevel, std::string_view budget);
// The alert line, and a line for each finding of the scanner's notes (last_notes).
void log_virus_alert(core::RunState& rs, std::string_view archive);
void log_search_failed(core::RunState& rs, std::string_view directory);

// A fatal text of the work-directory scan: written to the log, which is then closed
// without a summary.
void log_fatal_and_close(core::RunState& rs, std::string_view text);

// Writes raw text to the open log, and keeps it with the run's lines for their display.
void log_write(core::RunState& rs, std::string_view text);

}  // namespace kelpo::log
