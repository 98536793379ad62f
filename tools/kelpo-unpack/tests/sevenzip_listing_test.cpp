/*
 * Plays 7z's listing, line by line, into hear_listing_line and checks the Listing that builds up:
 * the totals first, then the kind of each member. The state lives in the Listing between calls, so
 * the order of the lines matters. mark_unmarked_folders runs after the last line, since an entry
 * may prove to be a folder only through one listed later. The last test does the same with hear,
 * which gathers 7z's messages in a Said.
 */
#include "sevenzip_listing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kelpo::tools::unpack {
namespace {

constexpr std::uint64_t kMax = ~std::uint64_t{0};

// The archive's own block comes first and ends at the long dashes. It has a "Path = " line too,
// which must not count as an entry: the row "Sizes" expects 2 entries for its own two paths.
Listing listing_of(const std::vector<std::string>& entry_lines) {
  Listing l;
  for (const char* line : {"--", "Path = /dev/fd/3", "Type = 7z", "Physical Size = 99", "",
                           "----------"})
    hear_listing_line(l, line);
  for (const std::string& line : entry_lines) hear_listing_line(l, line);
  return l;
}

struct ListingCase {
  const char* name;
  std::vector<std::string> lines;
  std::uint64_t entries;
  std::uint64_t declared;
  bool encrypted;
};

void PrintTo(const ListingCase& c, std::ostream* os) { *os << c.name; }

class ListingLines : public ::testing::TestWithParam<ListingCase> {};

TEST_P(ListingLines, CountEntriesSizesAndEncryption) {
  const Listing l = listing_of(GetParam().lines);
  EXPECT_EQ(l.type, "7z");
  EXPECT_EQ(l.entries, GetParam().entries);
  EXPECT_EQ(l.declared, GetParam().declared);
  EXPECT_EQ(l.encrypted, GetParam().encrypted);
}

// A new "Path = " starts an entry even with no blank line before it. Only "Size" is summed (5 + 7
// = 12, without the packed 3), and one encrypted entry marks the whole listing. In
// "SumDoesNotWrap" a plain 64-bit sum would come out as 50.
const ListingCase listing_cases[] = {
    {"Sizes", {"Path = a", "Size = 5", "Packed Size = 3", "", "Path = b", "Size = 7"}, 2, 12, false},
    {"EncryptedEntry", {"Path = a", "Size = 1", "Encrypted = -", "Path = b", "Encrypted = +"}, 2, 1, true},
    // A sum past 64 bits must stay above every limit, never wrap round to a small one.
    {"SumDoesNotWrap", {"Path = a", "Size = 100", "Path = b", "Size = 18446744073709551566"}, 2, kMax, false},
    {"LargestSize", {"Path = a", "Size = 18446744073709551615"}, 1, kMax, false},
    {"SizeBeyond64Bits", {"Path = a", "Size = 99999999999999999999"}, 1, kMax, false},
    {"NoNumber", {"Path = a", "Size = ", "Size = 12x"}, 1, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Lines, ListingLines, ::testing::ValuesIn(listing_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Which entries are regular files, for telling whether each one reached DEST.
TEST(ListingLines, KindOfEachEntry) {
  const Listing l = listing_of({"Path = a.txt", "Folder = -", "Size = 6", "Attributes =  -rw-r--r--",
                                "", "Path = d", "Folder = +", "Size = 0", "", "Path = l1",
                                "Size = 1", "Attributes =  lrwxrwxrwx", "", "Path = w",
                                "Attributes = D", "", "Path = fifo", "Attributes = A prw-r--r--",
                                "", "Path = nsis.exe", "Size = ", "Attributes = "});
  ASSERT_EQ(l.members.size(), 6u);
  // The link and the FIFO are neither regular nor folder. "w" is a folder by its "D" attribute
  // alone, and the last entry counts as regular although its size and attributes are blank.
  const std::vector<bool> regular{true, false, false, false, false, true};
  const std::vector<bool> folder{false, true, false, true, false, false};
  for (std::size_t i = 0; i < l.members.size(); ++i) {
    EXPECT_EQ(l.members[i].regular, regular[i]) << l.members[i].path;
    EXPECT_EQ(l.members[i].folder, folder[i]) << l.members[i].path;
  }
  EXPECT_EQ(l.members[0].path, "a.txt");
  EXPECT_TRUE(l.members[0].size_known);
  EXPECT_EQ(l.members[0].size, 6u);
  // A blank size is kept apart from a real size of 0.
  EXPECT_FALSE(l.members[5].size_known);
}

// A compound file lists its storages with no size and no folder mark; a file of a known
// size stays a file even when others are listed below it (a member "n", then "n/e.com").
TEST(ListingLines, StoragesOfNoSizeWithEntriesBelowAreFolders) {
  // "ObjectPool-x" shares the first letters of "ObjectPool/_1/[1]Ole" but is not its parent, so
  // the match has to include the slash. It also stands between the parent and the child, so
  // looking at the next entry alone would miss "ObjectPool".
  Listing l = listing_of({"Path = ObjectPool", "Size = ", "", "Path = ObjectPool-x", "Size = ",
                          "", "Path = ObjectPool/_1/[1]Ole", "Size = 20", "", "Path = n",
                          "Size = 1", "", "Path = n/e.com", "Size = 6"});
  mark_unmarked_folders(l);
  ASSERT_EQ(l.members.size(), 5u);
  const std::vector<bool> folder{true, false, false, false, false};
  for (std::size_t i = 0; i < l.members.size(); ++i) {
    EXPECT_EQ(l.members[i].folder, folder[i]) << l.members[i].path;
    EXPECT_EQ(l.members[i].regular, !folder[i]) << l.members[i].path;
  }
}

TEST(SevenZipSays, FullFileSystemAndUnwrittenMembers) {
  Said said;
  hear(said, "errno=28 : No space left on device");
  hear(said, "ERROR: Cannot open output file : errno=20 : Not a directory : ./n/e.com");
  EXPECT_TRUE(said.full);
  EXPECT_FALSE(said.damaged);
  // errno 28 is a full disk and errno 20 a path component that is no directory. Neither speaks
  // against the archive, so damaged stays false even for the line that begins with "ERROR".
  EXPECT_EQ(said.unwritten, 1u);
  EXPECT_TRUE(said.not_created.empty());
}

}  // namespace
}  // namespace kelpo::tools::unpack
