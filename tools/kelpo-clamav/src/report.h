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

// A line or clamd reply naming an infected file: "PATH: NAME FOUND".
bool is_found_line(std::string_view line);

// Adds a found line to `lines.found`; one whose path lies below `dir` (an absolute host path)
// gets that path relative to it, so the screen shows the file as it lay in the archive.
void add_found_line(EngineLines& lines, std::string_view line, std::string_view dir);

// Puts the found lines in bytewise order.
void sort_found_lines(EngineLines& lines);

// Splits the output into lines, found lines (made relative to `dir`, sorted) and others.
EngineLines sort_lines(std::string_view output, std::string_view dir);

}  // namespace kelpo::clamav
