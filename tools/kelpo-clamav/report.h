// ClamAV's output, sorted for the screen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelpo::clamav {

struct EngineLines {
  std::vector<std::string> found;  // "PATH: NAME FOUND", PATH relative to the scanned folder,
                                   // in bytewise order (the engine's own follows the disk)
  std::vector<std::string> other;  // everything else: errors, warnings
};

// Splits the output into lines; a found line whose path lies below `dir` (an absolute
// host path) gets that path relative to it, so the screen shows the file as it lay in
// the archive.
EngineLines sort_lines(std::string_view output, std::string_view dir);

}  // namespace kelpo::clamav
