/*
 * Turns the text of each log into a PartLog, adds these up into one Merged, and derives both the
 * printed report and the exit code from that. Lines are recognised by the log's own format
 * strings, cut at their first value, so a change to those strings changes what is matched here.
 * The helpers pass views into the caller's text; what outlives the parsing is copied into strings.
 */
#include "merge.h"

#include <cstdlib>

#include "core/format.h"
#include "log/log.h"

namespace kelpo::merge {

namespace {

// The text of a log line kind up to its first value: "SKORVA VIRUSALERT: %s\n" gives
// "SKORVA VIRUSALERT: ". The log's own line kinds are the only source of these texts.
std::string_view lead_of(std::string_view kind) {
  while (!kind.empty() && kind.front() == '\n') kind.remove_prefix(1);
  // A kind without '%' comes back whole, with any closing newline, and lines_of yields no
  // newlines; such kinds are compared through trimmed.
  return kind.substr(0, kind.find('%'));
}

std::string_view trimmed(std::string_view kind) {
  while (!kind.empty() && kind.front() == '\n') kind.remove_prefix(1);
  while (!kind.empty() && kind.back() == '\n') kind.remove_suffix(1);
  return kind;
}

// "a\r\nb\n" gives "a" and "b": the last newline adds no empty line, while blank lines inside the
// text are kept.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// The last run of the log: from the last header line on.
std::string_view last_run(std::string_view text) {
  std::string_view header = lead_of(log::log_header_start);
  size_t at = text.rfind(header);
  // A header text in mid-line, such as in a logged path, starts no run, so the search goes on to
  // the left of it. With no header at a line start, the whole text is taken.
  while (at != std::string_view::npos && at != 0 && text[at - 1] != '\n')
    at = at == 0 ? std::string_view::npos : text.rfind(header, at - 1);
  return at == std::string_view::npos ? text : text.substr(at);
}

int number_after(std::string_view line, std::string_view lead) {
  // The line must start with lead. atoi stops at the first character after the digits, and gives 0
  // if there are none.
  return std::atoi(std::string(line.substr(lead.size())).c_str());
}

bool is_event(std::string_view line) {
  return line.starts_with(lead_of(log::log_virus)) ||
         line.starts_with(lead_of(log::log_unpack_error).substr(0, 16)) ||  // "Unable to unpack"
         line.starts_with(lead_of(log::log_search_error));
}

}  // namespace

PartLog read_part_log(std::string name, std::string_view text, bool readable) {
  PartLog part;
  part.name = std::move(name);
  part.read = readable;
  if (!readable) return part;
  const std::string_view found = lead_of(log::log_archives_found);
  const std::string_view scanned = lead_of(log::log_archives_scanned);
  bool in_event = false;
  for (std::string_view line : lines_of(last_run(text))) {
    // A detail line (four blanks) belongs to the event line above it.
    if (in_event && line.starts_with("    ")) {
      part.events.back() += "\n";
      part.events.back() += line;
      continue;
    }
    // Detail lines skip this, so several in a row join the same event; the first other line ends
    // it.
    in_event = is_event(line);
    if (in_event) {
      part.events.emplace_back(line);
    } else if (line.starts_with(found)) {
      part.archives_found = number_after(line, found);
    } else if (line.starts_with(scanned)) {
      part.archives_scanned = number_after(line, scanned);
    } else if (line == trimmed(log::log_verdict_virus)) {
      part.complete = part.virus = true;
    } else if (line == trimmed(log::log_verdict_clean)) {
      part.complete = true;
    } else if (line.starts_with("Error:")) {
      part.fatal = std::string(line);
    }
  }
  return part;
}

Merged merge_logs(const std::vector<PartLog>& logs) {
  Merged merged;
  for (const PartLog& part : logs) {
    ++merged.logs;
    merged.archives_found += part.archives_found;
    merged.archives_scanned += part.archives_scanned;
    for (const std::string& event : part.events) {
      merged.events.push_back(event);
      // Alerts count even when the run stopped before its verdict line, which alone sets
      // part.virus.
      if (event.starts_with(lead_of(log::log_virus))) merged.virus = true;
      if (event.starts_with("Unable to unpack")) merged.not_all_unpacked = true;
    }
    if (part.virus) merged.virus = true;
    if (!part.read)
      merged.incomplete.push_back(part.name + ": could not be read");
    else if (!part.complete)
      merged.incomplete.push_back(part.name + ": " +
                                  (part.fatal.empty() ? "the run has no summary" : part.fatal));
  }
  return merged;
}

std::string merged_report(const Merged& merged) {
  std::string out = "Logs merged: " + std::to_string(merged.logs) + "\n\n";
  for (const std::string& event : merged.events) out += event + "\n";
  for (const std::string& line : merged.incomplete) out += "Not ended normally: " + line + "\n";
  out += core::with_args(log::log_archives_found, {merged.archives_found});
  out += core::with_args(log::log_archives_scanned, {merged.archives_scanned});
  // A part that did not end normally scanned less than its archives: its content was not all
  // seen, so no clean verdict is given for the whole.
  if (merged.virus)
    out += log::log_verdict_virus;
  else if (!merged.incomplete.empty())
    out += "\nNo verdict: not every part ended normally.\n\n";
  else
    out += log::log_verdict_clean;
  return out;
}

int merged_exit_code(const Merged& merged) {
  // This comes before the virus test, unlike in merged_report: one part with an alert but no
  // summary prints the virus verdict, yet exits with 6, not 11.
  if (!merged.incomplete.empty()) return merge_not_all_ended;
  if (merged.virus) return merge_viruses;
  if (merged.not_all_unpacked) return merge_not_all_unpacked;
  return merge_clean;
}

}  // namespace kelpo::merge
