// The findings for KELPO on its notes channel (core/companion_note.h): the file's path
// relative to the work directory and the signature of every found line. Without the
// channel (kelpo-clamav run by hand, or by another program) nothing is written.
#pragma once

#include <string>
#include <vector>

namespace kelpo::clamav {

// At the program's start: takes the channel that KELPO named in the environment, so that
// the engines started later neither see nor inherit it.
void take_notes_channel();

// One record per found line ("PATH: NAME FOUND").
void note_findings(const std::vector<std::string>& found_lines);

}  // namespace kelpo::clamav
