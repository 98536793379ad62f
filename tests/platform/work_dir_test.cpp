#include "platform/work_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace kelpo::platform {
namespace {

using test::TempDir;

class WorkDirOps : public ::testing::Test {
 protected:
  std::string dos(const std::string& rel) const { return test::dos(dir_.path()) + "\\" + rel; }
  TempDir dir_;
};

// What no run can use: nothing of that name can be made, and nothing is left behind.
TEST_F(WorkDirOps, CannotCreate) {
  test::write_file(dir_.host("file"), "someone's");
  ASSERT_EQ(::symlink("loop", dir_.host("loop").c_str()), 0);
  for (const std::string& path :
       {dos("none\\child"), dos("file"), dos("file\\below"), dos("loop\\WORK"), std::string("D:\\x")}) {
    WorkDir work;
    EXPECT_EQ(take_work_dir(path, work), WorkDirStatus::cannot_create) << path;
    EXPECT_EQ(work.fd, -1) << path;
  }
  EXPECT_EQ(test::read_file(dir_.host("file")), "someone's");
}

TEST_F(WorkDirOps, MadeAsWrittenAndRemovedOnlyWhenMade) {
  WorkDir work;
  ASSERT_EQ(take_work_dir(dos("NewDir"), work), WorkDirStatus::ready);
  EXPECT_TRUE(work.made);
  EXPECT_TRUE(work_dir_empty(work));
  EXPECT_TRUE(work_dir_intact(dos("NEWDIR"), work)) << "found without regard to case";
  EXPECT_EQ(remove_work_dir(work), 0);
  EXPECT_FALSE(test::exists(dir_.host("NewDir")));

  test::make_dirs(dir_.host("Existing"));
  WorkDir taken;
  ASSERT_EQ(take_work_dir(dos("EXISTING"), taken), WorkDirStatus::ready);
  EXPECT_FALSE(taken.made);
  EXPECT_EQ(remove_work_dir(taken), -1);
  EXPECT_TRUE(test::exists(dir_.host("Existing")));
}

// Emptiness counts every entry, also one that a DOS listing never shows.
TEST_F(WorkDirOps, FifoMakesItNotEmpty) {
  test::make_dirs(dir_.host("w"));
  ASSERT_EQ(::mkfifo(dir_.host("w/pipe").c_str(), 0600), 0);
  WorkDir work;
  ASSERT_EQ(take_work_dir(dos("w"), work), WorkDirStatus::ready);
  EXPECT_FALSE(work_dir_empty(work));
}

// The directory moved away and another put under its name: the path no longer leads to it,
// and the other one is not removed.
TEST_F(WorkDirOps, SwappedNameIsNeitherIntactNorRemoved) {
  WorkDir work;
  ASSERT_EQ(take_work_dir(dos("w"), work), WorkDirStatus::ready);
  ASSERT_EQ(::rename(dir_.host("w").c_str(), dir_.host("moved").c_str()), 0);
  test::make_dirs(dir_.host("w"));
  EXPECT_FALSE(work_dir_intact(dos("w"), work));
  EXPECT_EQ(remove_work_dir(work), -1);
  EXPECT_TRUE(test::exists(dir_.host("w")));
  EXPECT_TRUE(test::exists(dir_.host("moved")));
}

// A directory that KELPO makes carries its mark at once, and a later taking finds it; a
// mark for another directory (the attribute copied along with a directory, cp -a) or a
// mark file of another's directory beside it is no mark; an existing directory that KELPO
// did not make carries none.
TEST_F(WorkDirOps, MarkOfADirectoryMadeIsFoundByTheNextTaking) {
  {
    WorkDir made;
    ASSERT_EQ(take_work_dir(dos("w"), made), WorkDirStatus::ready);
    EXPECT_EQ(made.mark, WorkDirMark::attribute);
    // Left as a killed run leaves it: not removed.
  }
  WorkDir again;
  ASSERT_EQ(take_work_dir(dos("w"), again), WorkDirStatus::ready);
  EXPECT_FALSE(again.made);
  EXPECT_TRUE(work_dir_marked(again));
  EXPECT_EQ(again.mark, WorkDirMark::attribute);
  EXPECT_FALSE(test::exists(dir_.host("w.kelpo-mark")))
      << "nothing beside it where the attribute serves";

  char value[64];
  ssize_t n = ::getxattr(dir_.host("w").c_str(), "user.kelpo.work", value, sizeof value);
  ASSERT_GT(n, 0);
  test::make_dirs(dir_.host("copy"));
  ASSERT_EQ(
      ::setxattr(dir_.host("copy").c_str(), "user.kelpo.work", value, static_cast<size_t>(n), 0),
      0);
  test::write_file(dir_.host("copy.kelpo-mark"), std::string(value, static_cast<size_t>(n)));
  test::make_dirs(dir_.host("plain"));
  for (const char* rel : {"copy", "plain"}) {
    WorkDir other;
    ASSERT_EQ(take_work_dir(dos(rel), other), WorkDirStatus::ready) << rel;
    EXPECT_FALSE(work_dir_marked(other)) << rel;
  }
}

// kelpo /check's test of tmpdir makes nothing: a directory that a run could make gives
// ready without a descriptor, one that it could not gives the run's own refusal.
TEST_F(WorkDirOps, TakingWithoutMakingMakesNothing) {
  WorkDir probe;
  EXPECT_EQ(take_work_dir(dos("new"), probe, false), WorkDirStatus::ready);
  EXPECT_EQ(probe.fd, -1);
  EXPECT_FALSE(probe.made);
  EXPECT_FALSE(test::exists(dir_.host("new")));
  EXPECT_EQ(take_work_dir(dos("none\\new"), probe, false), WorkDirStatus::cannot_create);
  test::make_dirs(dir_.host("open"));
  ASSERT_EQ(::chmod(dir_.host("open").c_str(), 0777), 0);
  EXPECT_EQ(take_work_dir(dos("open\\new"), probe, false), WorkDirStatus::not_private);
  EXPECT_FALSE(test::exists(dir_.host("open/new")));
  test::make_dirs(dir_.host("there"));
  EXPECT_EQ(take_work_dir(dos("there"), probe, false), WorkDirStatus::ready);
  EXPECT_GE(probe.fd, 0) << "an existing directory is taken as a run takes it";
}

}  // namespace
}  // namespace kelpo::platform
