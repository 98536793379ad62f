// kelpo /check's live test: the set-up proved end to end in a private temporary directory
// of its own (platform/scratch_dir.h), with the industry's standard anti-virus test file
// built at run time (core/test_file.h). The scanner is called over a work directory that
// holds the file, exactly as a run calls it, and must answer with a virus code; for each
// slot whose extensions include .zip, a zip of the file made here is unpacked by the
// slot's unpacker into the work directory as a run unpacks an archive, and the scan of
// what it wrote must alert. Each child may run 120 seconds. Nothing lies outside the
// temporary directory, which is removed at the end.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/run_state.h"

namespace kelpo::run {

struct LiveResult {
  std::vector<std::string> shown;     // one line per test, what came back
  std::vector<std::string> warnings;  // each failure: what came back and what to fix
};

// Runs the live test with the scanner and the packer table that rs holds; rs's tmpdir and
// work directory are the test's own from then on. `scanner_found` and the slots' programs
// are tested as /check found them: a missing program is not started.
LiveResult live_test(core::RunState& rs, bool scanner_found, const std::vector<bool>& packer_found);

// A zip archive holding one file of these bytes, stored (no compression), as any zip
// reader takes it.
std::string stored_zip(std::string_view name, std::string_view bytes);

}  // namespace kelpo::run
