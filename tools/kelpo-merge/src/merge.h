// kelpo-merge: the kelpo.log files of one split run (/part:K/N), read back and summed up
// into the verdict a single run over the whole tree would have given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelpo::merge {

// What one log says of its last run (a log with append set holds several).
struct PartLog {
  std::string name;                 // the file it was read from, as given
  bool read = false;                // the file could be read
  bool complete = false;            // the run ended normally: its summary is there
  bool virus = false;               // its verdict names viruses
  int archives_found = 0;
  int archives_scanned = 0;
  std::vector<std::string> events;  // alerts, unpack and search failures, with their detail lines
  std::string fatal;                // the last "Error: ..." line of a run that did not end normally
};

struct Merged {
  int logs = 0;
  int archives_found = 0;
  int archives_scanned = 0;
  bool virus = false;
  bool not_all_unpacked = false;
  std::vector<std::string> events;
  std::vector<std::string> incomplete;  // one line per log whose run did not end normally
};

// kelpo-merge's exit codes: those that kelpo's verdictexit gives a normal end, and those of
// a split run that did not end normally or a bad command line.
enum MergeExit : int {
  merge_clean = 0,
  merge_not_all_ended = 6,      // a log is missing, unreadable, or its run did not end normally
  merge_bad_usage = 10,
  merge_viruses = 11,
  merge_not_all_unpacked = 12,
};

// Reads the text of one kelpo.log (CR LF or LF line ends).
PartLog read_part_log(std::string name, std::string_view text, bool readable = true);

Merged merge_logs(const std::vector<PartLog>& logs);

// The report kelpo-merge prints, and its exit code.
std::string merged_report(const Merged& merged);
int merged_exit_code(const Merged& merged);

}  // namespace kelpo::merge
