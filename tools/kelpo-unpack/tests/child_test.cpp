// The confinement of an outside program (the 7z fallback's child): its output line by line,
// the wall-clock deadline with SIGKILL, and the resource limits, on small Debian programs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "system/child.h"
#include "system/memory_limit.h"
#include "support/temp_dir.h"

namespace kelpo::tools::unpack {
namespace {

ChildCommand command_of(std::vector<std::string> argv) {
  ChildCommand command;
  command.argv = std::move(argv);
  return command;
}

ChildEnd run(const ChildCommand& command, std::vector<std::string>* lines = nullptr) {
  return run_child(command, [&](std::string_view line) {
    if (lines) lines->emplace_back(line);
    return true;
  });
}

TEST(Child, HandsOnEveryLineAndTheExitCode) {
  std::vector<std::string> lines;
  const ChildEnd end = run(command_of({"/usr/bin/printf", "one\\ntwo\\r\\nlast"}), &lines);
  ASSERT_TRUE(end.started);
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "last"}));
  EXPECT_EQ(run(command_of({"/usr/bin/false"})).exit_code, 1);
}

TEST(Child, StdinIsDevNullAndTheArchiveIsDescriptorThree) {
  kelpo::test::TempDir tmp;
  kelpo::test::write_file(tmp.host("in"), "archive bytes\n");
  const int fd = ::open(tmp.host("in").c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<std::string> lines;
  ChildCommand command = command_of({"/usr/bin/cat", "/dev/fd/3", "-"});
  command.input_fd = fd;
  const ChildEnd end = run(command, &lines);
  ::close(fd);
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"archive bytes"}));
}

TEST(Child, IsKilledAtTheDeadline) {
  ChildCommand command = command_of({"/usr/bin/sleep", "30"});
  command.limits.wall_seconds = 1;
  const auto start = std::chrono::steady_clock::now();
  const ChildEnd end = run(command);
  EXPECT_TRUE(end.timed_out);
  EXPECT_EQ(end.signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(Child, IsStoppedWhenTheLinesSaySo) {
  const ChildEnd end =
      run_child(command_of({"/usr/bin/yes"}), [](std::string_view) { return false; });
  EXPECT_TRUE(end.stopped);
  EXPECT_EQ(end.signal, SIGKILL);
}

TEST(Child, FileSizeLimitEndsAWriterBySigxfsz) {
  kelpo::test::TempDir tmp;
  const int dir = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ChildCommand command = command_of({"/usr/bin/dd", "if=/dev/zero", "of=big", "bs=65536", "count=64"});
  command.cwd_fd = dir;
  command.limits.file_size = 1 << 20;
  const ChildEnd end = run(command);
  ::close(dir);
  EXPECT_EQ(end.signal, SIGXFSZ);
}

// kelpo-unpack runs under its own --max-memory (a soft limit); the child it starts gets the
// address-space limit given for it, above that one, as the hard limit is left alone.
TEST(Child, KeepsItsOwnAddressSpaceLimitAboveTheParents) {
  if (!kAddressSpaceLimited) GTEST_SKIP() << "the sanitizer build sets no address-space limit";
  // In a process of its own: the limit would stay on the test program.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!limit_memory(2ULL << 30)) ::_exit(10);
    std::vector<std::string> lines;
    ChildCommand command = command_of({"/usr/bin/cat", "/proc/self/limits"});
    command.limits.address_space = 4ULL << 30;
    run(command, &lines);
    for (const std::string& line : lines)
      if (line.starts_with("Max address space"))
        ::_exit(line.find(" 4294967296 ") != std::string::npos ? 0 : 11);
    ::_exit(12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no limit set, 11: another limit, 12: no line";
}

TEST(Child, AProgramThatIsNotThereExitsWith127) {
  const ChildEnd end = run(command_of({"/nonexistent/program"}));
  EXPECT_TRUE(end.started);
  EXPECT_EQ(end.exit_code, 127);
}

}  // namespace
}  // namespace kelpo::tools::unpack
