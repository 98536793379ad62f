#include "log/log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <regex>
#include <string>

#include "core/messages.h"
#include "support/temp_dir.h"

namespace kelpo::log {
namespace {

std::string header_masked(std::string text) {
  return std::regex_replace(text, std::regex(R"(logfile - \d{1,2}\.\d{1,2}\.\d{4} [ \d]\d:\d\d)"),
                            "logfile - <STAMP>");
}

class Log : public testing::Test {
 protected:
  Log() { rs_.prog_dir = test::dos(tmp_.path()) + "\\"; }
  std::string file() const { return test::read_file(tmp_.host("kelpo.log")); }
  std::string header() const {
    return "KELPO for SKORVA Professional logfile - <STAMP>\r\n\r\n" +
           std::string(core::banner()) + "\r\n\r\n";
  }

  test::TempDir tmp_;
  core::RunState rs_;
};

TEST_F(Log, EveryLineKindByteForByte) {
  rs_.append = 0;
  open_log(rs_);
  log_archive_unpacked(rs_, "C:\\DATA\\A.ZIP");
  log_unpack_failed(rs_, "C:\\DATA\\100%s%d.ZIP", -1);
  log_nested_unpack_failed(rs_, "C:\\DATA\\B.ZIP", "INNER.ZIP", 3);
  log_virus_alert(rs_, "C:\\DATA\\B.ZIP");
  rs_.archives_found = 3;
  rs_.archives_scanned = 2;
  rs_.run_minutes = 75;
  rs_.run_seconds = 10;
  rs_.virus_found = 1;
  close_log(rs_);
  EXPECT_EQ(rs_.log_file, nullptr);
  EXPECT_EQ(header_masked(file()),
            header() +
                "Archive unpacked:  C:\\DATA\\A.ZIP\r\n"
                "Unable to unpack:  C:\\DATA\\100%s%d.ZIP  (Errorlevel: -1)\r\n"
                "Unable to unpack: C:\\DATA\\B.ZIP: INNER.ZIP  (Errorlevel: 3)\r\n"
                "SKORVA VIRUSALERT: C:\\DATA\\B.ZIP\r\n"
                "\r\nArchives found:   3\r\nArchives scanned: 2\r\n"
                "\r\nTotal runtime: 75 minutes 10 seconds\r\n"
                "\r\nViruses detected or suspected.\r\n\r\n");
}

TEST_F(Log, FatalTextEndsTheLogWithoutSummary) {
  rs_.append = 0;
  open_log(rs_);
  log_fatal_and_close(rs_, core::msg_scan_cancelled);
  EXPECT_EQ(rs_.log_file, nullptr);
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
  EXPECT_EQ(file(), "old run\r\n");
}

TEST_F(Log, MemoryLogShownAtFatalEnd) {
  test::make_dirs(tmp_.host("kelpo.log"));
  rs_.append = 0;
  testing::internal::CaptureStdout();
  open_log(rs_);
  log_virus_alert(rs_, "C:\\A.ZIP");
  log_fatal_and_close(rs_, core::msg_no_memory);
  std::string out = header_masked(testing::internal::GetCapturedStdout());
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
  for (int i = 0; i < 20000; ++i) {
    std::string name =
        "C:\\DATA\\D" + std::to_string(i % 100) + "\\ARCHIVE" + std::to_string(i) + ".ZIP";
    log_unpack_failed(rs_, name, 1);
    expected += "Unable to unpack:  " + name + "  (Errorlevel: 1)\n";
  }
  log_virus_alert(rs_, "C:\\LAST.ZIP");
  EXPECT_LE(rs_.log_memory.size(), 64u * 1024u);
  close_log(rs_);
  show_log(rs_);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find("Unable to unpack:  "), out.find(expected))
      << "not every line, or not in order";
  EXPECT_NE(out.find(expected + "SKORVA VIRUSALERT: C:\\LAST.ZIP\n\nArchives found:"),
            std::string::npos);
  EXPECT_EQ(rs_.log_spool, nullptr);
  EXPECT_TRUE(rs_.log_memory.empty());
}

}  // namespace
}  // namespace kelpo::log
