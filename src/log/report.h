// The JSON Lines report ([KELPO] report): one JSON object per event, each written whole
// and at once, so that the file holds every event so far whenever the run ends. Paths are
// host paths; bytes that are not UTF-8 are written as the escapes \udc80 to \udcff (the
// lone surrogate U+DC00 + byte), so that every line is valid JSON and a reader can get the
// bytes back. A report that cannot be written gives one warning and the run goes on.
#pragma once

#include <string>
#include <string_view>

#include "core/run_state.h"

namespace kelpo::report {

inline constexpr std::string_view msg_report_unwritable =
    "\nWarning: could not write report file: %s\n";

// The meaning KELPO gives an errorlevel of its own (the child could not be started, or
// ended by a signal); empty for the codes that are the unpacker's.
std::string_view own_meaning(int errorlevel);

// `text` as a JSON string, quotes included.
std::string json_string(std::string_view text);

// Opens the report named by report_path (appended to or written anew, as the log) and
// writes the run's start: version, time, settings and arguments.
void open_report(core::RunState& rs);

// The events. Each is written only while the report is open. An archive found sets the
// top-level archive that the events after it name.
void report_archive_found(core::RunState& rs);
void report_archive_unpacked(core::RunState& rs);
// `nested`: the nested archive's DOS path below the work directory, or empty for the
// top-level archive. The reason and meaning come from the unpacker's notes (last_notes).
void report_unpack_failed(core::RunState& rs, std::string_view nested, int errorlevel);
void report_budget_spent(core::RunState& rs, std::string_view nested, std::string_view budget);
// One alert per finding of the scanner's notes, or one without member and signature when
// the scanner gave none.
void report_alert(core::RunState& rs);
void report_search_failed(core::RunState& rs, std::string_view directory);

// The run's end and the report's close. `verdict`: "viruses", "clean" or, for a run that
// ended early, "none" with the text it ended on in `message`.
void close_report(core::RunState& rs, std::string_view verdict, std::string_view message,
                  int exit_code, int runtime_seconds);

}  // namespace kelpo::report
