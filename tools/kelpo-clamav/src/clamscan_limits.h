// The limits kelpo-clamav hands clamscan so that no ClamAV default skips a file of the work
// directory in silence.
#pragma once

#include <string>
#include <vector>

#include "settings.h"

namespace kelpo::clamav {

// Folder levels clamscan is to descend: more than a path that the engine can open holds
// (PATH_MAX, 4096 bytes, is at most 2048 levels of one-letter names).
inline constexpr int clamscan_dir_levels = 4096;
// Members of one container, such as a document or an archive KELPO does not unpack itself:
// as many as kelpo-unpack lets into the work directory from one archive.
inline constexpr int clamscan_container_files = 100000;
// The largest size limit clamscan takes without a warning, in MiB.
inline constexpr int clamscan_largest_mb = 2048;
// Containers inside containers: well past ClamAV's default of 17, well within what its
// recursive unpacking keeps on the stack.
inline constexpr int clamscan_container_levels = 64;

// The limit options for clamscan, each left out where `options` of the settings give the
// same option: clamscan takes the first of a repeated option, and the settings are to win.
// Sizes come from the work directory's budget (ClamAV bounds a file at 2 GiB itself), the
// scan time per file from the timeout, and --alert-exceeds-max makes a file that still
// passes a limit an alert (Heuristics.Limits.Exceeded) instead of a clean one.
std::vector<std::string> clamscan_limit_options(const Settings& settings);

}  // namespace kelpo::clamav
