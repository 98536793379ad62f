// End to end: one work directory, one run. A run holds its work directory from the moment
// it makes or takes it until it ends; a second run with the same tmpdir ends at the
// work-directory step with exit code 7, before it has touched the directory or the log.
// The hold goes with the process, so the directory of a killed run is free again.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "e2e/archive_fixture.h"
#include "e2e/background_run.h"

namespace kelpo::test {
namespace {

using Lines = std::vector<std::string>;

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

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
// already, empty or with that run's files in it: never "not empty", never emptied, also
// when it carries KELPO's mark (a live run's directory does).
TEST_F(LockTest, DirectoryHeldByAnotherProcessIsNotTaken) {
  struct Case {
    const char* name;
    Lines files;
    bool marked;
  };
  const Case cases[] = {{"empty", {}, false},
                        {"holding_files", {"theirs.txt"}, false},
                        {"marked_holding_files", {"theirs.txt"}, true}};
  archive("data/A.ZIP", {"file a.txt"});
  std::string log_text = "an earlier run's log\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sb_.mkdir("work");
    for (const std::string& f : c.files) sb_.write("work/" + f, "not KELPO's");
    sb_.write("kelpo/kelpo.log", log_text);
    int fd = ::open(sb_.host("work").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    if (c.marked) {
      struct stat st;
      ASSERT_EQ(::fstat(fd, &st), 0);
      std::string mark = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
      ASSERT_EQ(::fsetxattr(fd, "user.kelpo.work", mark.data(), mark.size(), 0), 0);
    }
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

// A run killed with SIGKILL in the middle of an unpack leaves its work directory behind
// with what the unpacker had written, and its unpacker running on. Its log holds every line
// it had written. The directory carries KELPO's mark (an attribute, or a file beside it
// where the attribute cannot be set), and no live run holds it: the next run empties it,
// says so, and goes on with verdicts of its own (the leftover virus is blamed on no
// archive of its), and removes it at its end, as the killed run would have.
TEST_F(LockTest, WorkDirectoryOfARunKilledDuringAnUnpackIsEmptiedByTheNext) {
  struct Case {
    const char* name;
    bool
        attribute_fails;  // the fault build fails the attribute, as a file system without them does
  };
  const Case cases[] = {{"attribute", false}, {"file_beside", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string gate = sb_.host("gate");
    make_fifo(gate);
    archive("data/A.ZIP", {"file a.txt VIRUS"});
    archive("data/B.ZIP", {"file b1.txt left behind VIRUS", "copy gate.txt " + gate});
    archive("data/C.ZIP", {"file c.txt clean"});
    write_ini();
    RunOptions o;
    o.fault_build = c.attribute_fails;
    if (c.attribute_fails) o.env.push_back({"KELPO_FAULT", "fsetxattr:1+:ENOTSUP"});
    BackgroundRun killed(sb_, {sb_.dos("data")}, o);
    int writer = open_fifo_writer(gate);
    ASSERT_GE(writer, 0) << "the unpacker of B.ZIP did not reach the gate";
    std::string alert_a = "SKORVA VIRUSALERT: " + arg_dos("data") + "\\A.ZIP";
    killed.signal_group(SIGKILL);
    RunResult k = killed.wait();
    ::close(writer);
    EXPECT_EQ(k.exit_code, 128 + SIGKILL);
    EXPECT_EQ(log(), log_head() + alert_a + "\r\n") << "every line so far, none cut";
    EXPECT_EQ(entries_below(sb_.host("work")), Lines{"b1.txt"});
    EXPECT_EQ(exists(sb_.host("work.kelpo-mark")), c.attribute_fails);

    ::unlink(gate.c_str());
    ::unlink(sb_.host("tree.rec").c_str());
    archive("data/B.ZIP", {"file b1.txt clean"});
    RunResult r = run({sb_.dos("data")});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_TRUE(
        contains(r.out, "\nTemp directory " + sb_.dos("work") +
                            " was left by a run that did not end: its files were removed.\n"))
        << r.out;
    EXPECT_EQ(log(), expected_log({alert_a}, 3, 3, true));
    EXPECT_EQ(trees(), (std::vector<Lines>{{"f a.txt"}, {"f b1.txt"}, {"f c.txt"}}))
        << "each archive is scanned alone";
    EXPECT_FALSE(exists(sb_.host("work")));
    EXPECT_FALSE(exists(sb_.host("work.kelpo-mark")));
    ::unlink(sb_.host("tree.rec").c_str());
  }
}

}  // namespace
}  // namespace kelpo::test
