/*
 * Exercises the operations that change files through a directory descriptor and a host name:
 * removing directories, deleting files, adding write permission and copying. Results are checked
 * twice, by the value returned and by what is then on disk, since a refusal must also leave the
 * entry as it was. The operations act on the entry named, not on what a symbolic link there points
 * to.
 */
#include "platform/file_ops.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "support/temp_dir.h"

namespace kelpo::platform {
namespace {

using test::TempDir;

// lstat gives the mode of the entry itself, even for a link. The mask keeps the permission,
// setuid, setgid and sticky bits and drops the file type.
mode_t mode_of(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The services at a descriptor of the test's directory, by host name.
class FileOps : public ::testing::Test {
 protected:
  // dir_ must stay declared before fd_: members are initialized in that order, and the open needs
  // the directory to exist. On the way out the descriptor is closed before dir_ is destroyed.
  FileOps() : fd_(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY)) {}
  ~FileOps() override { ::close(fd_); }
  TempDir dir_;
  int fd_;
};

TEST_F(FileOps, RemoveDirectory) {
  test::make_dirs(dir_.host("empty"));
  test::make_dirs(dir_.host("full"));
  test::write_file(dir_.host("full/.dot"), "");
  test::write_file(dir_.host("file"), "");
  ASSERT_EQ(::symlink("empty", dir_.host("link").c_str()), 0);
  EXPECT_EQ(remove_directory_at(fd_, "full"), -1);   // a dot-file counts
  EXPECT_EQ(remove_directory_at(fd_, "file"), -1);
  EXPECT_EQ(remove_directory_at(fd_, "link"), -1);
  EXPECT_TRUE(test::exists(dir_.host("link")));
  EXPECT_TRUE(test::exists(dir_.host("empty")));
  EXPECT_EQ(remove_directory_at(fd_, "missing"), -1);
  // Comes last because the refused call on "link" above has to be shown to leave its target, this
  // same directory, in place.
  EXPECT_EQ(remove_directory_at(fd_, "empty"), 0);
  EXPECT_FALSE(test::exists(dir_.host("empty")));
}

// The directory is empty, and Linux lets rmdir remove an empty current directory by name, so the
// refusal has to come from remove_directory_at itself.
TEST_F(FileOps, RemoveCurrentDirectoryFails) {
  test::make_dirs(dir_.host("here"));
  char buf[4096];
  std::string old = ::getcwd(buf, sizeof buf) ? buf : "/";
  ASSERT_EQ(::chdir(dir_.host("here").c_str()), 0);
  int rc = remove_directory_at(fd_, "here");
  ASSERT_EQ(::chdir(old.c_str()), 0);
  EXPECT_EQ(rc, -1);
  EXPECT_TRUE(test::exists(dir_.host("here")));
}

TEST_F(FileOps, DeleteFile) {
  test::write_file(dir_.host("plain.txt"), "");
  test::make_dirs(dir_.host("dir"));
  EXPECT_EQ(delete_file_at(fd_, "plain.txt"), 0);
  EXPECT_FALSE(test::exists(dir_.host("plain.txt")));
  EXPECT_EQ(delete_file_at(fd_, "dir"), -1);
  EXPECT_TRUE(test::exists(dir_.host("dir")));
  EXPECT_EQ(delete_file_at(fd_, "missing"), -1);
}

TEST_F(FileOps, ReadOnlyFileNeedsWritePermissionFirst) {
  std::string host = dir_.host("ro.bin");
  test::write_file(host, "");
  // The host checks the directory's permissions for a deletion, not the file's, so a bare unlink
  // would succeed here. In 0450 the group and others also lack write permission: adding the
  // owner's bit alone gives 0650, adding all three would give 0672.
  ASSERT_EQ(::chmod(host.c_str(), 0450), 0);
  EXPECT_EQ(delete_file_at(fd_, "ro.bin"), -1);  // even as root, as on DOS
  EXPECT_TRUE(test::exists(host));
  EXPECT_EQ(set_write_permission_at(fd_, "ro.bin"), 0);
  EXPECT_EQ(mode_of(host), 0650u);  // only the owner write bit added
  EXPECT_EQ(delete_file_at(fd_, "ro.bin"), 0);
  EXPECT_FALSE(test::exists(host));
}

TEST_F(FileOps, SymlinkNeverFollowed) {
  std::string target = dir_.host("target");
  test::write_file(target, "keep");
  // The target is read-only so that a call which followed the link would show, by turning 0444
  // into 0644.
  ASSERT_EQ(::chmod(target.c_str(), 0444), 0);
  test::make_dirs(dir_.host("dir"));
  ASSERT_EQ(::symlink("target", dir_.host("link").c_str()), 0);
  ASSERT_EQ(::symlink("dir", dir_.host("dirlink").c_str()), 0);
  EXPECT_TRUE(is_symbolic_link_at(fd_, "link"));
  EXPECT_FALSE(is_symbolic_link_at(fd_, "target"));
  EXPECT_FALSE(is_symbolic_link_at(fd_, "missing"));
  // Reports success without changing anything, so a caller that sets write permission before
  // deleting can treat links and files alike.
  EXPECT_EQ(set_write_permission_at(fd_, "link"), 0);
  EXPECT_EQ(mode_of(target), 0444u);
  EXPECT_EQ(delete_file_at(fd_, "link"), 0);  // the link itself, though its target is read-only
  EXPECT_EQ(delete_file_at(fd_, "dirlink"), 0);  // a link to a directory is a file
  EXPECT_FALSE(test::exists(dir_.host("link")));
  EXPECT_FALSE(test::exists(dir_.host("dirlink")));
  EXPECT_TRUE(test::exists(dir_.host("dir")));
  EXPECT_EQ(test::read_file(target), "keep");
}

TEST_F(FileOps, SetWritePermissionOfMissingEntryFails) {
  EXPECT_EQ(set_write_permission_at(fd_, "missing"), -1);
}

// A copy into the directory held: a file of its own (another inode, so that whatever the
// reader of the copy does to it leaves the source alone), never over an entry that is
// there, never through a link at the name, and only of a regular file within the bound.
TEST_F(FileOps, CopyFileAt) {
  test::make_dirs(dir_.host("src"));
  test::make_dirs(dir_.host("work"));
  int work = ::open(dir_.host("work").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(work, 0);
  std::string source = dir_.host("src/A.ZIP");
  // 300003 bytes in all; the different last three show a copy that was cut short.
  std::string content(300000, 'z');
  content += "end";
  test::write_file(source, content);
  // The source's mode must not carry over: the copy is expected at 0600, writable by its owner
  // though the source is 0444.
  ASSERT_EQ(::chmod(source.c_str(), 0444), 0);
  test::write_file(dir_.host("outside"), "keep");
  ASSERT_EQ(::symlink(dir_.host("outside").c_str(), dir_.host("work/link").c_str()), 0);
  test::write_file(dir_.host("work/taken"), "member");
  // Nobody opens the other end of this pipe, so an ordinary blocking open for reading would hang
  // the test. copy_file_at has to turn it down without waiting for a writer.
  ASSERT_EQ(::mkfifo(dir_.host("src/fifo").c_str(), 0600), 0);

  // The bound is inclusive: exactly content.size() bytes are copied, while one less, tried below
  // as "big", gives too_large and leaves no partial file.
  EXPECT_EQ(copy_file_at(source, work, "A.ZIP", content.size()), CopyResult::copied);
  EXPECT_EQ(test::read_file(dir_.host("work/A.ZIP")), content);
  EXPECT_EQ(mode_of(dir_.host("work/A.ZIP")), 0600u);
  struct stat src_st, copy_st;
  ASSERT_EQ(::stat(source.c_str(), &src_st), 0);
  ASSERT_EQ(::stat(dir_.host("work/A.ZIP").c_str(), &copy_st), 0);
  EXPECT_NE(src_st.st_ino, copy_st.st_ino) << "never a hard link";
  EXPECT_EQ(src_st.st_nlink, 1u);
  test::write_file(dir_.host("work/A.ZIP"), "cleaned");
  EXPECT_EQ(test::read_file(source), content) << "a change to the copy leaves the source";

  EXPECT_EQ(copy_file_at(source, work, "taken", content.size()), CopyResult::name_taken);
  EXPECT_EQ(test::read_file(dir_.host("work/taken")), "member");
  EXPECT_EQ(copy_file_at(source, work, "link", content.size()), CopyResult::name_taken);
  EXPECT_EQ(test::read_file(dir_.host("outside")), "keep") << "a link is never followed";
  EXPECT_EQ(copy_file_at(source, work, "big", content.size() - 1), CopyResult::too_large);
  EXPECT_FALSE(test::exists(dir_.host("work/big")));
  EXPECT_EQ(copy_file_at(dir_.host("src/fifo"), work, "f", 100), CopyResult::not_a_file);
  EXPECT_EQ(copy_file_at(dir_.host("src"), work, "d", 100), CopyResult::not_a_file);
  EXPECT_EQ(copy_file_at(dir_.host("src/missing"), work, "m", 100), CopyResult::not_a_file);
  // A source that is refused must not leave an empty file at the name asked for.
  for (const char* name : {"f", "d", "m"}) EXPECT_FALSE(test::exists(dir_.host("work/") + name));
  ::close(work);
}

// Drive numbers count from A = 0, so 2 is C. Asking for 3, drive D, is ignored without an error.
TEST(PlatformDrive, OnlyDriveC) {
  EXPECT_EQ(get_current_drive(), 2);
  set_current_drive(3);
  EXPECT_EQ(get_current_drive(), 2);
}

}  // namespace
}  // namespace kelpo::platform
