/*
 * Tests the platform services against the host itself: the clock against the C library's local
 * time, console output through a redirected descriptor, the program path against /proc/self/exe,
 * and termination in a child process. Two of these change state of the whole process, the TZ
 * variable and descriptor 1, and put it back before they end, so that later tests in the same
 * process find it as it was.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/process.h"
#include "platform/text_file.h"
#include "support/temp_dir.h"

namespace kelpo::platform {
namespace {

using test::TempDir;

TEST(PlatformClock, LocalDateAndTimeInRange) {
  time_t before = time(nullptr);
  DosDate d = get_date();
  DosTime t = get_time();
  struct tm local {};
  localtime_r(&before, &local);
  EXPECT_EQ(d.year, local.tm_year + 1900);  // four digits, not years since 1900
  EXPECT_GE(d.month, 1);
  EXPECT_LE(d.month, 12);
  EXPECT_GE(d.day, 1);
  EXPECT_LE(d.day, 31);
  EXPECT_GE(t.hour, 0);
  EXPECT_LE(t.hour, 23);
  EXPECT_LE(t.minute, 59);
  // 60 leaves room for a leap second, which the C library's seconds field can hold.
  EXPECT_LE(t.second, 60);
  EXPECT_GE(t.hundredths, 0);
  EXPECT_LE(t.hundredths, 99);
}

TEST(PlatformClock, FollowsTheLocalTimeZone) {
  const char* old = getenv("TZ");
  // Copied before the first setenv, which may overwrite or free the text that getenv points to.
  std::string saved = old ? old : "";
  setenv("TZ", "UTC+11", 1);  // eleven hours west of UTC
  tzset();
  int west = get_time().hour;
  setenv("TZ", "UTC", 1);
  tzset();
  int utc = get_time().hour;
  if (old) setenv("TZ", saved.c_str(), 1); else unsetenv("TZ");
  tzset();
  // Eleven hours apart, unless the hour turned between the two readings.
  int diff = (utc - west + 24) % 24;
  // With 3 o'clock in UTC it is 16 o'clock in the west: (3 - 16 + 24) % 24 = 11.
  EXPECT_TRUE(diff == 11 || diff == 12 || diff == 10) << utc << " " << west;
}

// Runs `body` with standard output sent to a file and returns what was written.
template <typename Body>
std::string captured_stdout(Body body) {
  TempDir dir;
  // Text already buffered must leave for the old output first, or it would land in the file.
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  int fd = ::open(dir.host("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(fd, STDOUT_FILENO);
  body();
  // Flushed while descriptor 1 is still the file; after the next dup2 the text would go to the
  // real output.
  std::fflush(stdout);
  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(fd);
  return test::read_file(dir.host("out"));
}

TEST(PlatformConsole, WritesTextAsItStands) {
  // The length is given because the text holds a NUL, where a plain literal would end.
  std::string text("100% %s %d\n\0x", 13);
  EXPECT_EQ(captured_stdout([&] { console_write(text); }), text);
}

TEST(PlatformConsole, ClearScreenOnlyOnTerminal) {
  // Redirected output holds no control bytes.
  EXPECT_EQ(captured_stdout([] {
              clear_screen();
              console_write("x");
            }),
            "x");
}

TEST(PlatformProcess, ProgramPathIsOwnExecutableInDosForm) {
  char buf[4096];
  // readlink writes no closing NUL, so the string below is built from n.
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  ASSERT_GT(n, 0);
  std::string path = program_path();
  EXPECT_EQ(path, host_path_to_dos(std::string(buf, static_cast<size_t>(n))));
  EXPECT_EQ(path.rfind("C:\\", 0), 0u);
  EXPECT_EQ(path.substr(path.rfind('\\') + 1), "kelpo_unit_tests");
}

TEST(PlatformProcessDeathTest, TerminateFlushesStreamsAndExitsWithCode) {
  TempDir dir;
  std::string log = test::dos(dir.host("log.txt"));
  // The block runs in a child process, so only the file on disk shows its effect. The stream is
  // left open: the line arrives only if terminate flushes it.
  EXPECT_EXIT(
      {
        TextFile* f = text_open(log, "w");
        text_write(f, "last line\n");
        terminate(7);
      },
      ::testing::ExitedWithCode(7), "");
  EXPECT_EQ(test::read_file(dir.host("log.txt")), "last line\r\n");
}

}  // namespace
}  // namespace kelpo::platform
