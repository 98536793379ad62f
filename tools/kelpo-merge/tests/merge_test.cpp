// kelpo-merge's reading of kelpo.log files and the sum of a split run.
#include "merge.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelpo::merge {
namespace {

// The opening of a log up to its first event, with CRLF line ends. Used without run_log it begins
// a log that has no totals and no verdict.
const std::string head = "KELPO for SKORVA Professional logfile - 30.12.2026  3:15\r\n\r\nKELPO 1.0\r\n\r\n";

// Builds the log of one run that ended normally. Nothing here derives the closing verdict from the
// events, so the caller keeps `events` and `virus` in step; each event brings its own CRLF.
std::string run_log(const std::string& events, int found, int scanned, bool virus) {
  return head + events + "\r\nArchives found:   " + std::to_string(found) +
         "\r\nArchives scanned: " + std::to_string(scanned) +
         "\r\n\r\nTotal runtime: 0 minutes 1 seconds\r\n\r\n" +
         (virus ? "Viruses detected or suspected." : "No viruses found.") + "\r\n\r\n";
}

// Takes each case's texts through read_part_log, merge_logs and merged_report. The expected exit
// codes rank the outcomes: an alert gives 11 even beside an unpack failure, which alone gives 12,
// and 6 marks a part without a normal end.
TEST(MergeTest, PartsAddUpToTheWholeRun) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    // Sums over the parts: in the unpack failure case 2 + 4 archives are found but only 1 + 4
    // scanned, hence 6 and 5.
    int found, scanned;
    int exit_code;
    // Checked apart from the exit code, as a failed unpack gives 12 and still reads "No viruses
    // found."
    const char* verdict;
  };
  const std::vector<Case> cases = {
      {"all clean", {run_log("", 3, 3, false), run_log("", 2, 2, false)}, 5, 5, 0,
       "No viruses found."},
      {"one part alerts",
       {run_log("SKORVA VIRUSALERT: C:\\d\\a.zip\r\n", 2, 2, true), run_log("", 1, 1, false)}, 3,
       3, 11, "Viruses detected or suspected."},
      {"an unpack failure",
       {run_log("Unable to unpack:  C:\\d\\b.zip  (Errorlevel: 2)\r\n", 2, 1, false),
        run_log("", 4, 4, false)},
       6, 5, 12, "No viruses found."},
      {"an alert wins over a failure",
       {run_log("Unable to unpack: C:\\d\\c.zip: x.zip  (Errorlevel: 4)\r\n", 1, 1, false),
        run_log("SKORVA VIRUSALERT: C:\\d\\e.zip\r\n", 1, 1, true)},
       2, 2, 11, "Viruses detected or suspected."},
      // The run ended by "scan cancelled" left archives unscanned: never a clean verdict.
      {"a cancelled part",
       {run_log("", 2, 2, false), head + "\r\nError: SKORVA scan cancelled.\r\n"}, 2, 2, 6,
       "No verdict: not every part ended normally."},
      {"an empty log", {run_log("", 1, 1, false), ""}, 1, 1, 6,
       "No verdict: not every part ended normally."},
      // With append set, only the log's last run counts.
      {"appended runs",
       {run_log("SKORVA VIRUSALERT: C:\\d\\old.zip\r\n", 9, 9, true) + run_log("", 1, 1, false)},
       1, 1, 0, "No viruses found."},
  };
  for (const Case& c : cases) {
    std::vector<PartLog> logs;
    for (size_t i = 0; i < c.texts.size(); ++i)
      logs.push_back(read_part_log("part" + std::to_string(i + 1), c.texts[i]));
    Merged merged = merge_logs(logs);
    std::string report = merged_report(merged);
    EXPECT_EQ(merged.archives_found, c.found) << c.name;
    EXPECT_EQ(merged.archives_scanned, c.scanned) << c.name;
    EXPECT_EQ(merged_exit_code(merged), c.exit_code) << c.name;
    // The newlines on both sides let the verdict match only as a whole line, ended by LF although
    // the logs use CRLF.
    EXPECT_NE(report.find(std::string("\n") + c.verdict + "\n"), std::string::npos)
        << c.name << "\n" << report;
  }
}

// An indented line belongs to the event above it, so part a yields two events, not three. Joined
// lines are separated by LF, and part a's events come before part b's.
TEST(MergeTest, EventsKeepTheirDetailLinesAndOrder) {
  std::string a = run_log("SKORVA VIRUSALERT: C:\\d\\a.zip\r\n    in/x.com: Test-Sig\r\n"
                          "Unable to search:  C:\\d\\locked\r\n",
                          1, 1, true);
  std::string b = run_log("Unable to unpack:  C:\\d\\b.7z  (Errorlevel: 3)\r\n", 1, 0, false);
  Merged merged = merge_logs({read_part_log("a", a), read_part_log("b", b)});
  EXPECT_EQ(merged.events, (std::vector<std::string>{
                               "SKORVA VIRUSALERT: C:\\d\\a.zip\n    in/x.com: Test-Sig",
                               "Unable to search:  C:\\d\\locked",
                               "Unable to unpack:  C:\\d\\b.7z  (Errorlevel: 3)"}));
}

TEST(MergeTest, UnreadableLogIsNamed) {
  // The third argument marks the log as unread; the text alone could not, since an empty log has
  // the same.
  Merged merged = merge_logs({read_part_log("gone.log", "", false)});
  EXPECT_EQ(merged.incomplete, std::vector<std::string>{"gone.log: could not be read"});
  EXPECT_EQ(merged_exit_code(merged), merge_not_all_ended);
}

}  // namespace
}  // namespace kelpo::merge
