/*
 * Checks the exact text the run log gives to its file and to standard output, then the JSON string
 * writer and the reader of child notes. The log tests share one run state whose program directory
 * is a fresh temporary directory: they open the log, write lines, close it, and compare the result
 * with the header's time masked. Some block the log file first, so that the lines have to reach
 * the screen another way. The last two tests need no log and call their functions directly.
 */
#include "log/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>

#include "core/companion_note.h"
#include "core/messages.h"
#include "log/report.h"
#include "support/temp_dir.h"

namespace kelpo::log {
namespace {

// Replaces the one part of the header that changes between runs. The hour may be padded with a
// space, so 9:05 is matched as " 9:05" after the space that follows the year.
std::string header_masked(std::string text) {
  return std::regex_replace(text, std::regex(R"(logfile - \d{1,2}\.\d{1,2}\.\d{4} [ \d]\d:\d\d)"),
                            "logfile - <STAMP>");
}

class Log : public testing::Test {
 protected:
  // The trailing backslash is needed because the log's path is prog_dir with "kelpo.log" put
  // straight after it.
  Log() { rs_.prog_dir = test::dos(tmp_.path()) + "\\"; }
  std::string file() const { return test::read_file(tmp_.host("kelpo.log")); }
  std::string header() const {
    return "KELPO for SKORVA Professional logfile - <STAMP>\r\n\r\n" +
           std::string(core::banner()) + "\r\n\r\n";
  }

  test::TempDir tmp_;
  core::RunState rs_;
};

// The finding and reason lines come from the child's notes; a member name or a reason with
// line breaks and escape sequences stays on its one line.
TEST_F(Log, EveryLineKindByteForByte) {
  rs_.append = 0;
  rs_.opt_list = 1;
  open_log(rs_);
  log_archive_unpacked(rs_, "C:\\DATA\\A.ZIP");
  // The name holds "%s%d" and must come out unchanged, which it would not if it were ever used as
  // a format string.
  log_unpack_failed(rs_, "C:\\DATA\\100%s%d.ZIP", -1);
  rs_.last_notes.has_reason = true;
  rs_.last_notes.reason = "limit reached: more than 5 bytes to write (--max-bytes)";
  log_nested_unpack_failed(rs_, "C:\\DATA\\B.ZIP", "INNER.ZIP", "C:\\W\\INNER.ZIP", 4);
  // last_notes still holds the reason from the call before, yet the expected text has no reason
  // line under DEEP.ZIP: a spent budget logs only its own line.
  log_budget_spent(rs_, "C:\\DATA\\B.ZIP", "DEEP.ZIP", "C:\\W\\DEEP.ZIP", 4, "maxnested");
  rs_.last_notes = {};
  // In the expected text the slash turns into a backslash, and a line feed, escape, colon or
  // carriage return becomes U+F000 plus its byte, so 0x0a gives U+F00A. The quotes stay as they
  // are.
  rs_.last_notes.findings = {{"v.txt", "Kelpo.Test.UNOFFICIAL"},
                             {"sub/a\nb\x1b[2J:\"q\".txt", "Sig\r%s"}};
  log_virus_alert(rs_, "C:\\DATA\\B.ZIP");
  rs_.archives_found = 3;
  rs_.archives_scanned = 2;
  // Minutes are not carried into hours: 75 is printed as 75.
  rs_.run_minutes = 75;
  rs_.run_seconds = 10;
  rs_.virus_found = 1;
  close_log(rs_);
  EXPECT_EQ(rs_.log_file, nullptr);
  EXPECT_EQ(header_masked(file()),
            header() +
                "Archive unpacked:  C:\\DATA\\A.ZIP\r\n"
                "Unable to unpack:  C:\\DATA\\100%s%d.ZIP  (Errorlevel: -1)\r\n"
                "Unable to unpack: C:\\DATA\\B.ZIP: INNER.ZIP  (Errorlevel: 4)\r\n"
                "    limit reached: more than 5 bytes to write (--max-bytes)\r\n"
                "Unable to unpack: C:\\DATA\\B.ZIP: DEEP.ZIP  (Errorlevel: 4)\r\n"
                "SKORVA VIRUSALERT: C:\\DATA\\B.ZIP\r\n"
                "    v.txt: Kelpo.Test.UNOFFICIAL\r\n"
                "    sub\\a\uf00ab\uf01b[2J\uf03a\"q\".txt: Sig\uf00d%s\r\n"
                "\r\nArchives found:   3\r\nArchives scanned: 2\r\n"
                "\r\nTotal runtime: 75 minutes 10 seconds\r\n"
                "\r\nViruses detected or suspected.\r\n\r\n");
}

TEST_F(Log, FatalTextEndsTheLogWithoutSummary) {
  rs_.append = 0;
  open_log(rs_);
  log_fatal_and_close(rs_, core::msg_scan_cancelled);
  EXPECT_EQ(rs_.log_file, nullptr);
  // The error is the last text in the file, without a line end after it.
  EXPECT_EQ(header_masked(file()), header() + "\r\nError: SKORVA scan cancelled.");
}

TEST_F(Log, ShowLogGivesEveryLineOnceLongLinesWhole) {
  std::string long_line(200, 'x');
  test::write_file(tmp_.host("kelpo.log"), "first\r\n" + long_line + "\r\n\r\nlast\r\n");
  testing::internal::CaptureStdout();
  show_log(rs_);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "first\n" + long_line + "\n\nlast\n");
}

TEST_F(Log, ReadOnlyLogWithAppendShowsOldAndNew) {
  test::write_file(tmp_.host("kelpo.log"), "old run\r\n");
  ::chmod(tmp_.host("kelpo.log").c_str(), 0444);
  rs_.append = 1;
  // Capturing starts before open_log so that the warning about the unwritable file is caught too.
  testing::internal::CaptureStdout();
  open_log(rs_);
  log_virus_alert(rs_, "C:\\A.ZIP");
  close_log(rs_);
  show_log(rs_);
  std::string out = header_masked(testing::internal::GetCapturedStdout());
  EXPECT_TRUE(rs_.log_in_memory);
  std::string path = rs_.prog_dir + "kelpo.log";
  EXPECT_EQ(out, "\nWarning: could not write log file: " + path + "\n" + "old run\n" +
                     "KELPO for SKORVA Professional logfile - <STAMP>\n\n" +
                     std::string(core::banner()) +
                     "\n\nSKORVA VIRUSALERT: C:\\A.ZIP\n\nArchives found:   0\n"
                     "Archives scanned: 0\n\nTotal runtime: 0 minutes 0 seconds\n\n"
                     "No viruses found.\n\n");
  // The new lines went to the screen only; the old file keeps its bytes.
  EXPECT_EQ(file(), "old run\r\n");
}

TEST_F(Log, MemoryLogShownAtFatalEnd) {
  // A directory with the log's name makes opening it for writing fail, whatever the user's
  // permissions.
  test::make_dirs(tmp_.host("kelpo.log"));
  rs_.append = 0;
  testing::internal::CaptureStdout();
  open_log(rs_);
  log_virus_alert(rs_, "C:\\A.ZIP");
  log_fatal_and_close(rs_, core::msg_no_memory);
  std::string out = header_masked(testing::internal::GetCapturedStdout());
  // log_fatal_and_close shows the kept lines itself, without show_log. Neither a summary nor the
  // fatal text is in this output.
  EXPECT_EQ(out, "\nWarning: could not write log file: " + rs_.prog_dir + "kelpo.log\n" +
                     "KELPO for SKORVA Professional logfile - <STAMP>\n\n" +
                     std::string(core::banner()) + "\n\nSKORVA VIRUSALERT: C:\\A.ZIP\n");
}

// A long run keeps its lines for their display on disk, not in memory: the copy in memory
// stays at its bound however many lines there are, and a log that cannot be written still
// shows every one of them.
TEST_F(Log, ManyLinesAreKeptOnDiskAndShownWhole) {
  test::make_dirs(tmp_.host("kelpo.log"));
  rs_.append = 0;
  testing::internal::CaptureStdout();
  open_log(rs_);
  std::string expected;
  // Each line takes at least 60 bytes, so the 20,000 lines come to more than 1.2 million bytes,
  // far past the 64 KiB bound checked below.
  for (int i = 0; i < 20000; ++i) {
    std::string name =
        "C:\\DATA\\D" + std::to_string(i % 100) + "\\ARCHIVE" + std::to_string(i) + ".ZIP";
    log_unpack_failed(rs_, name, 1);
    expected += "Unable to unpack:  " + name + "  (Errorlevel: 1)\n";
  }
  log_virus_alert(rs_, "C:\\LAST.ZIP");
  // Has to be checked before show_log, which leaves log_memory empty.
  EXPECT_LE(rs_.log_memory.size(), 64u * 1024u);
  close_log(rs_);
  show_log(rs_);
  std::string out = testing::internal::GetCapturedStdout();
  // Equal positions mean that the first such line starts the complete block. Both searches would
  // also agree if neither found anything; the next check rules that out.
  EXPECT_EQ(out.find("Unable to unpack:  "), out.find(expected))
      << "not every line, or not in order";
  EXPECT_NE(out.find(expected + "SKORVA VIRUSALERT: C:\\LAST.ZIP\n\nArchives found:"),
            std::string::npos);
  EXPECT_EQ(rs_.log_spool, nullptr);
  EXPECT_TRUE(rs_.log_memory.empty());
}

// Every byte string gives one JSON string: quotes, backslashes and control bytes escaped,
// valid UTF-8 kept, every byte of an invalid sequence as the lone surrogate U+DC00 + byte.
TEST(Report, JsonStringOfAnyBytes) {
  struct Case {
    std::string bytes;
    std::string json;
  };
  for (const Case& c : std::vector<Case>{
           {"plain/a.zip", R"("plain/a.zip")"},
           {"q\"uo\\te", R"("q\"uo\\te")"},
           {"line\nbreak\ttab\r\x01\x1b\x7f", R"("line\nbreak\ttab\u000d\u0001\u001b\u007f")"},
           {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
           {"bad\xff\xfe", R"("bad\udcff\udcfe")"},
           {"cut\xc3", R"("cut\udcc3")"},
           {"overlong\xc0\xaf", R"("overlong\udcc0\udcaf")"},
           {"surrogate\xed\xa0\x80", R"("surrogate\udced\udca0\udc80")"},
           {"private\xef\x80\x8a", "\"private\xef\x80\x8a\""},
           {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
       }) {
    EXPECT_EQ(report::json_string(c.bytes), c.json) << c.bytes;
  }
}

// The channel's records as a companion writes them; a kind this side does not know, or a
// record cut short, ends the reading, and only the first reason counts.
TEST(CompanionNotes, RecordsReadBack) {
  std::string bytes = core::note_record(core::note_found, {"a/b\nc.txt", "Sig.One"}) +
                      core::note_record(core::note_reason, {"limit", "limit reached: x"}) +
                      core::note_record(core::note_reason, {"damaged", "second"}) +
                      core::note_record(core::note_found, {"d.txt", "Sig.Two"});
  // The second reason is passed over without ending the reading: the finding after it still
  // arrives. The line feed in the member name comes back raw.
  core::ChildNotes notes = core::read_notes(bytes);
  ASSERT_EQ(notes.findings.size(), 2u);
  EXPECT_EQ(notes.findings[0].member, "a/b\nc.txt");
  EXPECT_EQ(notes.findings[1].signature, "Sig.Two");
  EXPECT_TRUE(notes.has_reason);
  EXPECT_EQ(notes.meaning, "limit");
  EXPECT_EQ(notes.reason, "limit reached: x");

  std::string cut = core::note_record(core::note_found, {"e.txt", "Sig"});
  // One missing byte at the end is enough for the whole record to be dropped.
  cut.pop_back();
  EXPECT_TRUE(core::read_notes(cut).findings.empty());
  // The record after the unknown one is well formed, so an empty result shows that reading stopped
  // instead of skipping ahead.
  std::string unknown = core::note_record("later", {"x"}) + core::note_record(core::note_found, {"f", "S"});
  EXPECT_TRUE(core::read_notes(unknown).findings.empty());
  EXPECT_FALSE(core::read_notes("").has_reason);
}

}  // namespace
}  // namespace kelpo::log
