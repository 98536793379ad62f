#include "report.h"

#include <algorithm>

namespace kelpo::clamav {

bool is_found_line(std::string_view line) {
  return line.ends_with(" FOUND") && line.find(": ") != std::string_view::npos;
}

void add_found_line(EngineLines& lines, std::string_view line, std::string_view dir) {
  std::string prefix(dir);
  if (!prefix.ends_with('/')) prefix += '/';
  if (line.starts_with(prefix)) line.remove_prefix(prefix.size());
  lines.found.emplace_back(line);
}

void sort_found_lines(EngineLines& lines) { std::sort(lines.found.begin(), lines.found.end()); }

EngineLines sort_lines(std::string_view output, std::string_view dir) {
  EngineLines lines;
  while (!output.empty()) {
    size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (is_found_line(line))
      add_found_line(lines, line, dir);
    else
      lines.other.emplace_back(line);
  }
  sort_found_lines(lines);
  return lines;
}

}  // namespace kelpo::clamav
