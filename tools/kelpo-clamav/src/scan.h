// The two scans KELPO asks of its scanner, with the exit codes it acts on.
#pragma once

#include <string>
#include <vector>

#include "settings.h"

namespace kelpo::clamav {

// Exit codes in the scanner convention.
inline constexpr int exit_clean = 0;
inline constexpr int exit_damaged = 2;    // memory scan: the scanner cannot work
inline constexpr int exit_virus = 3;      // a virus was found in the target
inline constexpr int exit_cancelled = 5;  // the scan did not finish: never a clean verdict

// Scans the directory and everything below it: exit_clean, exit_virus or exit_cancelled.
// The engine's lines naming infected files go to standard output; on a failure its other
// lines and one line saying why go to standard error.
int scan_work_dir(const Settings& settings, const std::string& dir);

// There is no memory to scan on this host: checks instead that the engine starts and
// loads its database, by scanning an empty temporary file. exit_clean or exit_damaged.
int check_engine(const Settings& settings);

// The whole program: arguments without argument 0, settings from `prog_dir`.
int run(const std::vector<std::string>& args, const std::string& prog_dir);

}  // namespace kelpo::clamav
