// kelpo /check: the values that KELPO's reader takes otherwise than a user most likely
// meant. The reader keeps its rules (a key line is any line that begins with the key, the
// value is the text after its last "=", an integer is the digits that begin it, a value is
// taken whole, comment and all); these warnings say how each such line is read.
#pragma once

#include <string>
#include <vector>

#include "config/profile.h"
#include "core/run_state.h"
#include "platform/work_dir.h"

namespace kelpo::run {

// The warnings about the key lines that the run's lookups take in the reading `ini`, for
// [KELPO] and for each slot of the packer table that rs holds.
std::vector<std::string> value_warnings(const config::Profile& ini, const core::RunState& rs);

// The work directory that tmpdir names: tmpdir without a trailing backslash.
std::string work_dir_of(const std::string& tmpdir);

// What a run would find at tmpdir, tested with the code a run uses, without making the
// directory: a warning when a run ends at the work-directory step (exit code 7), none
// when it could make the directory or take it. `work_dir` is tmpdir without its trailing
// backslash.
std::vector<std::string> tmpdir_warnings(const std::string& work_dir);

}  // namespace kelpo::run
