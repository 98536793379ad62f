// The configuration loader: kelpo.ini into the run state and the packer table.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/profile.h"
#include "core/run_state.h"

namespace kelpo::config {

// Fills the run state from kelpo.ini, read once; counts faults in error_count or ends the
// run with exit code 8 or 9.
void load_config(core::RunState& rs);

// The steps of load_config, in its order. kelpo /check takes every step whatever an
// earlier one found, and reports what a run would refuse. Every key is looked up in the
// one reading of read_ini; a lookup in a reading that failed counts a fault.
// kelpo.ini, read once; file_path names it. Not readable when it cannot be opened or a
// read of it failed.
Profile read_ini(core::RunState& rs);
// scanner_path; false when the key is missing.
bool read_scanner(core::RunState& rs, const Profile& ini);
// The integer keys of [KELPO].
void read_switches(core::RunState& rs, const Profile& ini);
// [KELPO] report: the report's host path, empty (the default) for none.
void read_report(core::RunState& rs, const Profile& ini);
// tmpdir as written; false when it is missing.
bool read_tmpdir(core::RunState& rs, const Profile& ini);
bool tmpdir_drive_exists(const core::RunState& rs);
bool tmpdir_names_subdirectory(const core::RunState& rs);
// The packer table and packer_count; a lookup in a reading that failed ends the table and
// counts a fault.
void read_packer_table(core::RunState& rs, const Profile& ini);

// Splits a parms value at every blank (only 0x20): n blanks give n + 1 parameters, empty
// ones included. Any number of words.
std::vector<std::string> split_parms(std::string_view raw);

// Splits an extension value at blanks into its extensions; runs of blanks and blanks at
// either end give no empty extension, so an empty or all-blank value gives none.
std::vector<std::string> split_extensions(std::string_view raw);

// The name of the section of packer slot `index`: "Packer1" for slot 0.
std::string packer_section(int index);

}  // namespace kelpo::config
