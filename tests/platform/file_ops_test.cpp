#include "platform/file_ops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace kelpo::platform {
namespace {

using test::TempDir;

mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class FileOps : public ::testing::Test {
 protected:
  std::string dos(const std::string& rel) const { return test::dos(dir_.path()) + "\\" + rel; }
  TempDir dir_;
};

TEST_F(FileOps, MakeDirectoryAsWritten) {
  EXPECT_EQ(make_directory(dos("NewDir")), 0);
  EXPECT_TRUE(test::exists(dir_.host("NewDir")));
  EXPECT_EQ(make_directory(dos("NEWDIR")), -1);         // exists (found without case)
  EXPECT_EQ(make_directory(dos("none\\child")), -1);    // parent missing
  test::write_file(dir_.host("file"), "");
  EXPECT_EQ(make_directory(dos("file")), -1);           // a file of that name
  EXPECT_EQ(make_directory("D:\\x"), -1);
}

TEST_F(FileOps, RemoveDirectory) {
  test::make_dirs(dir_.host("empty"));
  test::make_dirs(dir_.host("full"));
  test::write_file(dir_.host("full/.dot"), "");
  test::write_file(dir_.host("file"), "");
  ASSERT_EQ(::symlink("empty", dir_.host("link").c_str()), 0);
  EXPECT_EQ(remove_directory(dos("full")), -1);   // a dot-file counts
  EXPECT_EQ(remove_directory(dos("file")), -1);
  EXPECT_EQ(remove_directory(dos("link")), -1);
  EXPECT_TRUE(test::exists(dir_.host("link")));
  EXPECT_EQ(remove_directory(dos("missing")), -1);
  EXPECT_EQ(remove_directory(dos("EMPTY")), 0);
  EXPECT_FALSE(test::exists(dir_.host("empty")));
}

TEST_F(FileOps, RemoveCurrentDirectoryFails) {
  test::make_dirs(dir_.host("here"));
  char buf[4096];
  std::string old = ::getcwd(buf, sizeof buf) ? buf : "/";
  ASSERT_EQ(::chdir(dir_.host("here").c_str()), 0);
  int rc = remove_directory(dos("here"));
  int rc_dot = remove_directory(".");
  ASSERT_EQ(::chdir(old.c_str()), 0);
  EXPECT_EQ(rc, -1);
  EXPECT_EQ(rc_dot, -1);
  EXPECT_TRUE(test::exists(dir_.host("here")));
}

TEST_F(FileOps, DeleteFile) {
  test::write_file(dir_.host("plain.txt"), "");
  test::make_dirs(dir_.host("dir"));
  EXPECT_EQ(delete_file(dos("PLAIN.TXT")), 0);
  EXPECT_FALSE(test::exists(dir_.host("plain.txt")));
  EXPECT_EQ(delete_file(dos("dir")), -1);
  EXPECT_TRUE(test::exists(dir_.host("dir")));
  EXPECT_EQ(delete_file(dos("missing")), -1);
}

TEST_F(FileOps, ReadOnlyFileNeedsWritePermissionFirst) {
  std::string host = dir_.host("ro.bin");
  test::write_file(host, "");
  ASSERT_EQ(::chmod(host.c_str(), 0450), 0);
  EXPECT_EQ(delete_file(dos("ro.bin")), -1);  // even as root, as on DOS
  EXPECT_TRUE(test::exists(host));
  EXPECT_EQ(set_write_permission(dos("RO.BIN")), 0);
  EXPECT_EQ(mode_of(host), 0650u);  // only the owner write bit added
  EXPECT_EQ(delete_file(dos("ro.bin")), 0);
  EXPECT_FALSE(test::exists(host));
}

TEST_F(FileOps, SymlinkNeverFollowed) {
  std::string target = dir_.host("target");
  test::write_file(target, "keep");
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  ASSERT_EQ(::symlink("target", dir_.host("link").c_str()), 0);
  EXPECT_EQ(set_write_permission(dos("link")), 0);
  EXPECT_EQ(mode_of(target), 0444u);
  EXPECT_EQ(delete_file(dos("link")), 0);  // the link itself, though its target is read-only
  EXPECT_FALSE(test::exists(dir_.host("link")));
  EXPECT_EQ(test::read_file(target), "keep");
}

TEST_F(FileOps, SetWritePermissionOfMissingEntryFails) {
  EXPECT_EQ(set_write_permission(dos("missing")), -1);
  EXPECT_EQ(set_write_permission("D:\\x"), -1);
}

TEST(PlatformDrive, OnlyDriveC) {
  EXPECT_EQ(get_current_drive(), 2);
  set_current_drive(3);
  EXPECT_EQ(get_current_drive(), 2);
}

}  // namespace
}  // namespace kelpo::platform
