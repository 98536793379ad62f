// The reason for KELPO on its notes channel (core/companion_note.h): after the failure line
// on standard error, the same line and the name of the exit code, so that KELPO can log why
// beside the errorlevel. Standard error stays as it is. Without the channel (kelpo-unpack
// run by hand, or by another program) nothing is written.
#pragma once

#include <string>
#include <string_view>

#include "exit_code.h"

namespace kelpo::tools::unpack {

// At the program's start: takes the channel that KELPO named in the environment, so that
// the programs started later (7z) neither see nor inherit it.
void take_reason_channel();

// The name of an exit code, as the record gives it ("limit", "damaged", ...).
std::string_view exit_code_name(ExitCode code);

// The record of a failure line (without the program prefix).
std::string reason_record(ExitCode code, std::string_view line);

// Writes a record made by reason_record; async-signal-safe.
void write_reason(std::string_view record);

// reason_record and write_reason in one.
void note_reason(ExitCode code, std::string_view line);

}  // namespace kelpo::tools::unpack
