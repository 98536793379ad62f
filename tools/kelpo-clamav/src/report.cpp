#include "report.h"

#include <sys/stat.h>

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

namespace {

// clamscan and clamdscan write a path as it is, so a file name with a line break in it comes
// as several lines, the found line last. That line then names no file below `dir`; joined
// with the lines before it, back to the one that begins with `dir`, it names the file
// again, which must exist. The lines taken up leave `other`. False when no join fits.
bool join_broken_name(EngineLines& lines, std::string& line, std::string_view dir) {
  std::string prefix(dir);
  if (dir.empty() || line.starts_with(prefix + "/")) return false;
  prefix += '/';
  std::string joined = line;
  for (size_t k = 1; k <= lines.other.size(); ++k) {
    joined = lines.other[lines.other.size() - k] + "\n" + joined;
    if (!joined.starts_with(prefix)) continue;
    std::string path = joined.substr(0, joined.rfind(": "));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    lines.other.resize(lines.other.size() - k);
    line = std::move(joined);
    return true;
  }
  return false;
}

}  // namespace

EngineLines sort_lines(std::string_view output, std::string_view dir) {
  EngineLines lines;
  while (!output.empty()) {
    size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (is_found_line(line)) {
      std::string whole(line);
      join_broken_name(lines, whole, dir);
      add_found_line(lines, whole, dir);
    } else
      lines.other.emplace_back(line);
  }
  sort_found_lines(lines);
  return lines;
}

}  // namespace kelpo::clamav
