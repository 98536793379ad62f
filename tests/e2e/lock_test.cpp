// End to end: one work directory, one run. A run holds its work directory from the moment
// it makes or takes it until it ends; a second run with the same tmpdir ends at the
// work-directory step with exit code 7, before it has touched the directory or the log.
// The hold goes with the process, so the directory of a killed run is free again.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/archive_fixture.h"
#include "e2e/background_run.h"

namespace kelpo::test {
namespace {

using Lines = std::vector<std::string>;

class LockTest : public ArchiveTest {
 protected:
  std::string in_use() const {
    return "\nError: temp directory is in use by another run: " + sb_.dos("work") + "\n\n";
  }
};

// The first run is held inside its unpacker, with a file of its own in the work
// directory, while the second one runs; then it finishes as if it had been alone.
TEST_F(LockTest, SecondRunWithTheSameTmpdirEndsAtTheWorkDirectory) {
  std::string gate = sb_.host("gate");
  make_fifo(gate);
  archive("data/A.ZIP", {"file a.txt first", "copy gate.txt " + gate});
  write_ini();
  BackgroundRun first(sb_, {sb_.dos("data"), "/list"});
  int writer = open_fifo_writer(gate);
  ASSERT_GE(writer, 0) << "the first run's unpacker did not reach the gate";
  std::string log_before = sb_.log();

  RunResult second = sb_.run({sb_.dos("data"), "/list"});
  EXPECT_FALSE(second.timed_out);
  EXPECT_EQ(second.exit_code, 7);
  EXPECT_TRUE(second.out.ends_with(in_use())) << second.out;
  EXPECT_EQ(entries_below(sb_.host("work")), Lines{"a.txt"}) << "the second run emptied nothing";
  EXPECT_EQ(sb_.log(), log_before) << "the second run did not touch the log";
  EXPECT_EQ(lines("unz.rec").size(), 1u) << "the second run unpacked nothing";

  ::close(writer);
  RunResult r = first.wait();
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(log(), expected_log({"Archive unpacked:  " + arg_dos("data") + "\\A.ZIP"}, 1, 1, false));
  ASSERT_EQ(trees().size(), 1u);
  EXPECT_EQ(trees()[0], (Lines{"f a.txt", "f gate.txt"}));
  EXPECT_FALSE(exists(sb_.host("work")));
}

// The test itself holds the directory as another run would, with KELPO finding it made
// already, empty or with that run's files in it: never "not empty", never emptied.
TEST_F(LockTest, DirectoryHeldByAnotherProcessIsNotTaken) {
  struct Case {
    const char* name;
    Lines files;
  };
  const Case cases[] = {{"empty", {}}, {"holding_files", {"theirs.txt"}}};
  archive("data/A.ZIP", {"file a.txt"});
  std::string log_text = "an earlier run's log\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sb_.mkdir("work");
    for (const std::string& f : c.files) sb_.write("work/" + f, "not KELPO's");
    sb_.write("kelpo/kelpo.log", log_text);
    int fd = ::open(sb_.host("work").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    RunResult r = run({sb_.dos("data")});
    ::close(fd);
    EXPECT_EQ(r.exit_code, 7);
    EXPECT_TRUE(r.out.ends_with(in_use())) << r.out;
    EXPECT_EQ(entries_below(sb_.host("work")), c.files);
    EXPECT_EQ(sb_.log(), log_text);
    EXPECT_EQ(lines("unz.rec"), Lines{});
  }
  // Once the holder has let go, the directory is taken (when it is empty).
  ::unlink(sb_.host("work/theirs.txt").c_str());
  RunResult r = run({sb_.dos("data")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(log(), expected_log({}, 1, 1, false));
}

// A run killed with SIGKILL leaves its work directory behind, empty, and its unpacker
// running on. Neither holds the directory any longer: the hold went with KELPO, and the
// unpacker never had it. The next run did not make it, so it empties it and leaves it.
TEST_F(LockTest, WorkDirectoryOfAKilledRunIsTakenByTheNext) {
  std::string sleeper =
      sb_.install_fake("bin/sleeper", "record " + sb_.host("sleeper.rec") + "\nsleep 120000\n");
  packers_ = {{sleeper, "-x", ".ZIP"}};
  archive("data/A.ZIP", {"file a.txt"});
  write_ini();
  BackgroundRun killed(sb_, {sb_.dos("data")});
  ASSERT_TRUE(wait_until([&] { return exists(sb_.host("sleeper.rec")); }));
  killed.signal(SIGKILL);
  RunResult k = killed.wait();
  EXPECT_EQ(k.exit_code, 128 + SIGKILL);
  EXPECT_EQ(entries_below(sb_.host("work")), Lines{});

  packers_ = {{unz_, "-x", ".ZIP"}};
  RunResult r = run({sb_.dos("data"), "/list"});
  killed.signal_group(SIGKILL);  // the orphaned unpacker
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_EQ(log(), expected_log({"Archive unpacked:  " + arg_dos("data") + "\\A.ZIP"}, 1, 1, false));
  EXPECT_TRUE(exists(sb_.host("work")));
  EXPECT_EQ(entries_below(sb_.host("work")), Lines{});
}

}  // namespace
}  // namespace kelpo::test
