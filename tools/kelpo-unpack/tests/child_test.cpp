// The confinement of an outside program (the 7z fallback's child): its output line by line,
// the wall-clock deadline with SIGKILL, and the resource limits, on small Debian programs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include "child.h"
#include "support/temp_dir.h"

namespace kelpo::tools::unpack {
namespace {

ChildSpec spec_of(std::vector<std::string> argv) {
  ChildSpec spec;
  spec.argv = std::move(argv);
  return spec;
}

ChildEnd run(const ChildSpec& spec, std::vector<std::string>* lines = nullptr) {
  return run_child(spec, [&](std::string_view line) {
    if (lines) lines->emplace_back(line);
    return true;
  });
}

TEST(Child, HandsOnEveryLineAndTheExitCode) {
  std::vector<std::string> lines;
  const ChildEnd end = run(spec_of({"/usr/bin/printf", "one\\ntwo\\r\\nlast"}), &lines);
  ASSERT_TRUE(end.started);
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "last"}));
  EXPECT_EQ(run(spec_of({"/usr/bin/false"})).exit_code, 1);
}

TEST(Child, StdinIsDevNullAndTheArchiveIsDescriptorThree) {
  kelpo::test::TempDir tmp;
  kelpo::test::write_file(tmp.host("in"), "archive bytes\n");
  const int fd = ::open(tmp.host("in").c_str(), O_RDONLY | O_CLOEXEC);
  std::vector<std::string> lines;
  ChildSpec spec = spec_of({"/usr/bin/cat", "/dev/fd/3", "-"});
  spec.input_fd = fd;
  const ChildEnd end = run(spec, &lines);
  ::close(fd);
  EXPECT_EQ(end.exit_code, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"archive bytes"}));
}

TEST(Child, IsKilledAtTheDeadline) {
  ChildSpec spec = spec_of({"/usr/bin/sleep", "30"});
  spec.limits.wall_seconds = 1;
  const auto start = std::chrono::steady_clock::now();
  const ChildEnd end = run(spec);
  EXPECT_TRUE(end.timed_out);
  EXPECT_EQ(end.signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
}

TEST(Child, IsStoppedWhenTheLinesSaySo) {
  const ChildEnd end =
      run_child(spec_of({"/usr/bin/yes"}), [](std::string_view) { return false; });
  EXPECT_TRUE(end.stopped);
  EXPECT_EQ(end.signal, SIGKILL);
}

TEST(Child, FileSizeLimitEndsAWriterBySigxfsz) {
  kelpo::test::TempDir tmp;
  const int dir = ::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ChildSpec spec = spec_of({"/usr/bin/dd", "if=/dev/zero", "of=big", "bs=65536", "count=64"});
  spec.cwd_fd = dir;
  spec.limits.file_size = 1 << 20;
  const ChildEnd end = run(spec);
  ::close(dir);
  EXPECT_EQ(end.signal, SIGXFSZ);
}

TEST(Child, AProgramThatIsNotThereExitsWith127) {
  const ChildEnd end = run(spec_of({"/nonexistent/program"}));
  EXPECT_TRUE(end.started);
  EXPECT_EQ(end.exit_code, 127);
}

}  // namespace
}  // namespace kelpo::tools::unpack
