#include "platform/find.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace kelpo::platform {
namespace {

using test::TempDir;
using Listing = std::vector<std::pair<std::string, int>>;  // name, attribute

Listing list(const std::string& pattern, uint8_t mask) {
  Listing out;
  DirEntry e;
  for (int rc = find_first(pattern, e, mask); rc == 0; rc = find_next(e))
    out.emplace_back(e.name, e.attribute);
  return out;
}

// Fixture: dir/{b.txt, A.ZIP, .hidden, ro.txt (read-only), Sub/, link -> Sub, fifo}.
class FindListing : public ::testing::Test {
 protected:
  void SetUp() override {
    test::make_dirs(dir_.host("Sub"));
    test::write_file(dir_.host("b.txt"), "b");
    test::write_file(dir_.host("A.ZIP"), "a");
    test::write_file(dir_.host(".hidden"), "h");
    test::write_file(dir_.host("ro.txt"), "r");
    ASSERT_EQ(::chmod(dir_.host("ro.txt").c_str(), 0444), 0);
    ASSERT_EQ(::symlink("Sub", dir_.host("link").c_str()), 0);
    ASSERT_EQ(::mkfifo(dir_.host("fifo").c_str(), 0644), 0);
  }
  std::string dos(const std::string& rel) const { return test::dos(dir_.path()) + "\\" + rel; }
  TempDir dir_;
};

TEST_F(FindListing, FilesAndDirectoriesWithDotsFirstThenBytewise) {
  Listing expected = {{".", 0x10},       {"..", 0x10},    {".hidden", 0x20}, {"A.ZIP", 0x20},
                      {"Sub", 0x10},     {"b.txt", 0x20}, {"link", 0x20},    {"ro.txt", 0x21}};
  EXPECT_EQ(list(dos("*.*"), 0x10), expected);
  EXPECT_EQ(list(dos("*"), 0x10), expected);
}

// The size comes with the listing: a file's bytes, a link's own, none for a directory.
TEST_F(FindListing, SizesOfFilesLinksAndDirectories) {
  test::write_file(dir_.host("big.bin"), std::string(70000, 'x'));
  std::vector<std::pair<std::string, uint64_t>> sizes;
  DirEntry e;
  for (int rc = find_first(dos("*.*"), e, 0x10); rc == 0; rc = find_next(e))
    sizes.emplace_back(e.name, e.size);
  EXPECT_EQ(sizes, (std::vector<std::pair<std::string, uint64_t>>{
                       {".", 0}, {"..", 0}, {".hidden", 1}, {"A.ZIP", 1}, {"Sub", 0},
                       {"b.txt", 1}, {"big.bin", 70000}, {"link", 3}, {"ro.txt", 1}}));
  ASSERT_EQ(find_first(dos("BIG.BIN"), e, 0), 0);
  EXPECT_EQ(e.size, 70000u);
  // A listing by entry types alone reads no status: the size comes with the confirmation.
  ASSERT_EQ(find_first(dos("big.*"), e, 0x10 | find_types_only), 0);
  EXPECT_EQ(e.size, 0u);
  ASSERT_TRUE(find_confirm(e));
  EXPECT_EQ(e.size, 70000u);
}

TEST_F(FindListing, MaskZeroListsFilesOnly) {
  Listing expected = {{".hidden", 0x20}, {"A.ZIP", 0x20}, {"b.txt", 0x20}, {"link", 0x20},
                      {"ro.txt", 0x21}};
  EXPECT_EQ(list(dos("*.*"), 0), expected);
}

TEST_F(FindListing, WildcardsIgnoreCase) {
  EXPECT_EQ(list(dos("*.zip"), 0), (Listing{{"A.ZIP", 0x20}}));
  EXPECT_EQ(list(dos("?.TXT"), 0), (Listing{{"b.txt", 0x20}}));
  EXPECT_EQ(list(dos("S*"), 0x10), (Listing{{"Sub", 0x10}}));
  EXPECT_EQ(list(dos("*.none"), 0x10), Listing{});
}

TEST_F(FindListing, NameWithoutWildcardNamesOneEntry) {
  EXPECT_EQ(list(dos("B.TXT"), 0), (Listing{{"b.txt", 0x20}}));
  EXPECT_EQ(list(dos("b.txt"), 0x10), (Listing{{"b.txt", 0x20}}));
  EXPECT_EQ(list(dos("SUB"), 0x10), (Listing{{"Sub", 0x10}}));
  EXPECT_EQ(list(dos("SUB"), 0), Listing{});
  EXPECT_EQ(list(dos("missing"), 0x10), Listing{});
  EXPECT_EQ(list(dos("fifo"), 0x10), Listing{});
  EXPECT_EQ(list(dos("LINK"), 0), (Listing{{"link", 0x20}}));
}

TEST_F(FindListing, EmptySubdirectoryHoldsDotsOnly) {
  EXPECT_EQ(list(dos("Sub\\*.*"), 0x10), (Listing{{".", 0x10}, {"..", 0x10}}));
  EXPECT_EQ(list(dos("Sub\\*.*"), 0), Listing{});
}

TEST_F(FindListing, SymlinkIsNeverFollowed) {
  test::write_file(dir_.host("Sub/inner"), "");
  EXPECT_EQ(list(dos("link"), 0x10), (Listing{{"link", 0x20}}));
  ASSERT_EQ(::symlink("nowhere", dir_.host("dangling").c_str()), 0);
  EXPECT_EQ(list(dos("dangling"), 0), (Listing{{"dangling", 0x20}}));
}

TEST_F(FindListing, MissingDirectoryAndOtherDriveFindNothing) {
  EXPECT_EQ(list(dos("nodir\\*.*"), 0x10), Listing{});
  EXPECT_EQ(list("D:\\*.*", 0x10), Listing{});
}

TEST_F(FindListing, SocketIsNeverListed) {
  std::string path = dir_.host("sock");
  if (path.size() >= sizeof(sockaddr_un::sun_path)) GTEST_SKIP() << "path too long for a socket";
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  path.copy(addr.sun_path, path.size());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ::close(fd);
  for (const auto& [name, attribute] : list(dos("*.*"), 0x10)) EXPECT_NE(name, "sock");
}

TEST_F(FindListing, NamesWithDosSyntaxAreShownMapped) {
  test::write_file(dir_.host("Sub/a*b"), "");
  test::write_file(dir_.host("Sub/c\nd"), "");
  EXPECT_EQ(list(dos("Sub\\*.*"), 0),
            (Listing{{"a\xEF\x80\xAA" "b", 0x20}, {"c\xEF\x80\x8A" "d", 0x20}}));
}

TEST(FindRoot, RootListsNoDots) {
  DirEntry e;
  ASSERT_EQ(find_first("C:\\*.*", e, 0x10), 0);
  EXPECT_NE(e.name, ".");
  EXPECT_NE(e.name, "..");
}

TEST(FindDuringListing, CreatedEntryReturnedOnceVanishedEntrySkipped) {
  TempDir dir;
  for (const char* n : {"a", "c", "e"}) test::write_file(dir.host(n), "");
  std::string pattern = test::dos(dir.path()) + "\\*.*";
  DirEntry e;
  std::vector<std::string> names;
  for (int rc = find_first(pattern, e, 0); rc == 0; rc = find_next(e)) {
    names.push_back(e.name);
    if (e.name == "a") {
      test::write_file(dir.host("b"), "");   // sorts before the names still pending
      test::write_file(dir.host("z"), "");   // sorts after them
      ASSERT_EQ(::unlink(dir.host("c").c_str()), 0);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{"a", "e", "b", "z"}));
}

TEST(FindDuringListing, NewFindFirstAbandonsListing) {
  TempDir dir;
  test::make_dirs(dir.host("one"));
  test::make_dirs(dir.host("two"));
  test::write_file(dir.host("one/x"), "");
  test::write_file(dir.host("two/y"), "");
  DirEntry e;
  ASSERT_EQ(find_first(test::dos(dir.path()) + "\\one\\*", e, 0), 0);
  EXPECT_EQ(e.name, "x");
  ASSERT_EQ(find_first(test::dos(dir.path()) + "\\two\\*", e, 0), 0);
  EXPECT_EQ(e.name, "y");
  EXPECT_EQ(find_next(e), -1);
  EXPECT_EQ(find_next(e), -1);
}

// A listing at a descriptor reads the caller's descriptor: it is listed alike twice in a
// row, as by its path, and stays the caller's, open.
TEST(FindAtDescriptor, ListedAgainAtTheSameDescriptorAsByPath) {
  TempDir dir;
  test::make_dirs(dir.host("Sub"));
  for (const char* n : {"b", "a"}) test::write_file(dir.host(n), "");
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  Listing expected = {{".", 0x10}, {"..", 0x10}, {"Sub", 0x10}, {"a", 0x20}, {"b", 0x20}};
  for (int round = 0; round < 2; ++round) {
    Listing got;
    DirEntry e;
    for (int rc = find_first_at(fd, e, 0x10); rc == 0; rc = find_next(e))
      got.emplace_back(e.name, e.attribute);
    EXPECT_EQ(got, expected) << "round " << round;
  }
  EXPECT_EQ(list(test::dos(dir.path()) + "\\*.*", 0x10), expected);
  EXPECT_EQ(::fcntl(fd, F_GETFD), FD_CLOEXEC) << "the caller's descriptor is left open as it was";
  ::close(fd);
}

// A listing at a descriptor that watches its directory (find_watch) takes what was made
// there meanwhile from the host's notices: every new name once (a file, a directory, a
// name moved in), none returned before (a name deleted and made again), none gone. The
// directory's time is put back an hour, where a listing without notices would not read it
// again: what it meets, it met through the notices. A second listing of the same directory
// at once gets no watch of its own and reads the directory again as before.
TEST(FindAtDescriptor, WatchingListingTakesNewNamesFromNotices) {
  TempDir dir;
  TempDir elsewhere;
  for (const char* n : {"a", "c", "e"}) test::write_file(dir.host(n), "");
  struct timespec past[2] = {{0, UTIME_OMIT}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.path().c_str(), past, 0), 0);
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int other_fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(other_fd, 0);
  DirEntry e;
  DirEntry other;
  std::vector<std::string> names;
  std::vector<std::string> other_names;
  for (int rc = find_first_at(fd, e, 0x10 | find_watch); rc == 0; rc = find_next(e)) {
    names.push_back(e.name);
    if (e.name == "a") {
      for (int orc = find_first_at(other_fd, other, find_watch); orc == 0; orc = find_next(other))
        other_names.push_back(other.name);
      test::write_file(dir.host("b"), "");
      test::write_file(dir.host("z"), "");
      test::make_dirs(dir.host("d"));
      test::write_file(elsewhere.host("m"), "");
      ASSERT_EQ(::rename(elsewhere.host("m").c_str(), dir.host("moved").c_str()), 0);
      ASSERT_EQ(::unlink(dir.host("c").c_str()), 0);
      ASSERT_EQ(::unlink(dir.host("a").c_str()), 0);
      test::write_file(dir.host("a"), "made again");
      test::write_file(dir.host("gone"), "");
      ASSERT_EQ(::unlink(dir.host("gone").c_str()), 0);
      ASSERT_EQ(::utimensat(AT_FDCWD, dir.path().c_str(), past, 0), 0);
    }
  }
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a", "e", "b", "d", "moved", "z"}));
  EXPECT_EQ(other_names, (std::vector<std::string>{"a", "c", "e"}));
  ::close(fd);
  ::close(other_fd);
}

// When a listing runs out, the directory is read again unless its modification time has
// not moved and lay far enough before the first read. Each case sets the directory's time,
// lists it, adds "z" after the first name and puts the time back (or not): "z" is met only
// through a second read, so whether it is met tells whether the directory was read again.
struct RereadCase {
  const char* label;
  time_t offset;  // the time set, from the current second
  long nsec;
  bool restore;
  bool met;       // "z" is met on any file system
  bool met_fine;  // ... on a local file system of nanosecond timestamps
};

class FindReread : public ::testing::TestWithParam<RereadCase> {};

// ext4, xfs, btrfs and tmpfs: the file systems whose timestamps the listing trusts within
// the kernel's clock tick.
bool fine_file_system(const std::string& path) {
  struct statfs fs;
  if (::statfs(path.c_str(), &fs) != 0) return false;
  unsigned long type = static_cast<unsigned long>(fs.f_type);
  return type == 0xEF53 || type == 0x58465342 || type == 0x9123683E || type == 0x01021994;
}

enum class ListedBy { descriptor, opened_descriptor, path };

// The names of the listing of `dir`, with `z` created and the directory's time set to
// `when` once the first name has been returned.
std::vector<std::string> list_adding_z(const TempDir& dir, ListedBy by, const struct timespec* when) {
  std::vector<std::string> names;
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  struct stat st;
  EXPECT_EQ(::fstat(fd, &st), 0);
  DirEntry e;
  int rc = by == ListedBy::descriptor          ? find_first_at(fd, e, 0)
           : by == ListedBy::opened_descriptor ? find_first_at_opened(fd, st, e, 0)
                                               : find_first(test::dos(dir.path()) + "\\*.*", e, 0);
  for (; rc == 0; rc = find_next(e)) {
    if (names.empty()) {
      test::write_file(dir.host("z"), "");
      struct timespec times[2] = {{0, UTIME_OMIT}, when ? *when : timespec{0, UTIME_OMIT}};
      EXPECT_EQ(::utimensat(AT_FDCWD, dir.path().c_str(), times, 0), 0);
    }
    names.push_back(e.name);
  }
  ::close(fd);
  return names;
}

TEST_P(FindReread, NameAddedMetOnlyByASecondRead) {
  const RereadCase& c = GetParam();
  for (ListedBy by : {ListedBy::descriptor, ListedBy::opened_descriptor, ListedBy::path}) {
    SCOPED_TRACE(by == ListedBy::path ? "by path" : "at a descriptor");
    SCOPED_TRACE(by == ListedBy::opened_descriptor ? "just opened" : "");
    TempDir dir;
    test::write_file(dir.host("a"), "");
    struct timespec set = {::time(nullptr) + c.offset, c.nsec};
    struct timespec times[2] = {{0, UTIME_OMIT}, set};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.path().c_str(), times, 0), 0);
    struct stat st;
    ASSERT_EQ(::stat(dir.path().c_str(), &st), 0);
    // A file system of one-second timestamps keeps no nanoseconds: the wide window holds.
    bool fine = fine_file_system(dir.path()) && st.st_mtim.tv_nsec != 0;
    std::vector<std::string> names = list_adding_z(dir, by, c.restore ? &st.st_mtim : nullptr);
    bool met = names == std::vector<std::string>{"a", "z"};
    EXPECT_TRUE(met || names == std::vector<std::string>{"a"}) << testing::PrintToString(names);
    EXPECT_EQ(met, fine ? c.met_fine : c.met);
  }
}

// The cases within the two-second window hold while the listing starts within a second of
// the time set; the others hold however long it takes.
INSTANTIATE_TEST_SUITE_P(
    Platform, FindReread,
    ::testing::Values(
        // A stamp of the kernel's finer clock lies after its coarse clock, so after the
        // start of a read that follows at once: a change in the same tick may leave it.
        RereadCase{"time_after_the_read_began", 3600, 500000000, true, true, true},
        RereadCase{"fine_time_one_second_before", -1, 123456789, true, true, false},
        RereadCase{"whole_second_of_now", 0, 0, true, true, true},
        RereadCase{"hour_old", -3600, 123456789, true, false, false},
        RereadCase{"hour_old_time_moved", -3600, 123456789, false, true, true}),
    [](const auto& info) { return std::string(info.param.label); });

struct MatchCase {
  const char* label;
  const char* pattern;
  const char* name;
  bool match;
};

class FindWildcard : public ::testing::TestWithParam<MatchCase> {};

TEST_P(FindWildcard, Matches) {
  const MatchCase& c = GetParam();
  EXPECT_EQ(dos_wildcard_match(c.pattern, c.name), c.match);
}

INSTANTIATE_TEST_SUITE_P(
    Platform, FindWildcard,
    ::testing::Values(MatchCase{"star_dot_star_no_dot", "*.*", "README", true},
                      MatchCase{"star_dot_star_many_dots", "*.*", "a.tar.gz", true},
                      MatchCase{"star_all", "*", ".profile", true},
                      MatchCase{"extension_nocase", "*.ZIP", "data.zip", true},
                      MatchCase{"extension_longer", "*.zip", "data.zipx", false},
                      MatchCase{"extension_last_dot", "*.gz", "a.tar.gz", true},
                      MatchCase{"question_one_char", "?.txt", "a.txt", true},
                      MatchCase{"question_not_zero", "?.txt", ".txt", false},
                      MatchCase{"question_utf8_char", "caf?", "caf\xC3\xA9", true},
                      MatchCase{"name_dot_star_no_ext", "README.*", "readme", true},
                      MatchCase{"star_middle", "a*z", "abcz", true},
                      MatchCase{"star_middle_fail", "a*z", "abc", false},
                      MatchCase{"only_a_to_z_fold", "\xC3\xA9", "\xC3\x89", false},
                      MatchCase{"backtracking", "*ab*ab", "xabyabab", true}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace kelpo::platform
