/*
 * Feeds literal member names to safe_components, numbered_name and printable and compares what
 * comes back, without unpacking an archive. Tables drive the first two, and gtest turns the rows
 * into separate tests; a row's name becomes part of the test's name, so it must be unique in its
 * table and hold no spaces or punctuation. Single tests cover the length limits, where the input
 * has to be built.
 */
#include "safe_name.h"

#include <gtest/gtest.h>

namespace kelpo::tools::unpack {
namespace {

struct NameCase {
  const char* name;
  std::string member;
  std::vector<std::string> expected;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class SafeComponents : public ::testing::TestWithParam<NameCase> {};

TEST_P(SafeComponents, StayBelowDest) {
  EXPECT_EQ(safe_components(GetParam().member), GetParam().expected);
}

// An empty expected list means that nothing of the name is left to create. A ".." is dropped, not
// resolved: "a/../../b.txt" keeps "a" and gives a/b.txt. The rows with a NUL pass a length,
// because a std::string made from a bare literal would already stop at the NUL.
const NameCase name_cases[] = {
    {"Plain", "a.txt", {"a.txt"}},
    {"Nested", "dir/sub/a.txt", {"dir", "sub", "a.txt"}},
    {"DirectoryWithSlash", "dir/", {"dir"}},
    {"ParentAtStart", "../../etc/passwd", {"etc", "passwd"}},
    {"ParentInside", "a/../../b.txt", {"a", "b.txt"}},
    {"ParentOnly", "..", {}},
    {"Absolute", "/etc/passwd", {"etc", "passwd"}},
    {"DoubleSlashes", "//srv//x", {"srv", "x"}},
    {"DotComponents", "./a/./b", {"a", "b"}},
    {"Backslashes", "dir\\sub\\a.txt", {"dir", "sub", "a.txt"}},
    {"BackslashParents", "..\\..\\a.txt", {"a.txt"}},
    {"DriveAbsolute", "C:\\WINDOWS\\x.dll", {"WINDOWS", "x.dll"}},
    {"DriveRelative", "d:x.txt", {"x.txt"}},
    {"DriveOnly", "C:", {}},
    {"ColonLaterIsAName", "dir/C:x", {"dir", "C:x"}},
    {"UncPath", "\\\\server\\share\\a", {"server", "share", "a"}},
    {"ThreeDotsIsAName", ".../a", {"...", "a"}},
    {"DotFile", ".profile", {".profile"}},
    {"Root", "/", {}},
    // The kernel takes a name up to its first NUL: so does the rewriting.
    {"NulEndsTheName", std::string("a.txt\0/../../b", 14), {"a.txt"}},
    {"NulAfterParent", std::string("..\0x/evil.txt", 14), {}},
    {"NulInsideAComponent", std::string("d/..\0x", 7), {"d"}},
    {"Empty", "", {}},
};

INSTANTIATE_TEST_SUITE_P(Names, SafeComponents, ::testing::ValuesIn(name_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A name of 5,000 components keeps its first ones within 1024 bytes, and its leaf.
TEST(SafeComponents, LongPathKeepsItsFirstComponentsAndItsLeaf) {
  std::string name;
  for (int i = 0; i < 5000; ++i) name += std::string(199, 'd') + "/";
  const auto parts = safe_components(name + "e.com");
  // Five directories and the leaf come to 1005 bytes; a sixth directory would make 1205, past the
  // 1024.
  ASSERT_EQ(parts.size(), 6u);  // 5 * 200 + 5 bytes
  EXPECT_EQ(parts.back(), "e.com");
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) EXPECT_EQ(parts[i], std::string(199, 'd'));
  EXPECT_EQ(safe_components("a/b/c.txt"), (std::vector<std::string>{"a", "b", "c.txt"}));
}

TEST(SafeComponents, LongComponentIsCutAndKeepsItsExtension) {
  const std::string long_name = std::string(300, 'n') + ".zip";
  const auto parts = safe_components("d/" + long_name);
  ASSERT_EQ(parts.size(), 2u);
  // 255 bytes is the usual Linux limit for one name, so the cut name may have at most 243. A "~"
  // and the ten digits of the largest 32-bit number take 11.
  EXPECT_LE(parts[1].size() + 12, 255u);  // room for a "~n" number
  EXPECT_TRUE(parts[1].ends_with(".zip"));
  EXPECT_TRUE(parts[1].starts_with("nnnn"));
}

struct NumberCase {
  const char* name;
  std::string base;
  unsigned n;
  std::string expected;
};

void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class NumberedName : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberedName, KeepsTheExtension) {
  EXPECT_EQ(numbered_name(GetParam().base, GetParam().n), GetParam().expected);
}

// The number goes before the last dot only, and a dot that begins the name starts no extension, so
// ".profile" gets its number at the end.
const NumberCase number_cases[] = {
    {"ZeroIsTheName", "a.zip", 0, "a.zip"},
    {"BeforeExtension", "a.zip", 1, "a~1.zip"},
    {"LastDotOnly", "a.tar.gz", 2, "a.tar~2.gz"},
    {"NoExtension", "README", 3, "README~3"},
    {"DotFile", ".profile", 1, ".profile~1"},
};

INSTANTIATE_TEST_SUITE_P(Numbers, NumberedName, ::testing::ValuesIn(number_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Printable, ControlBytesAreEscaped) {
  EXPECT_EQ(printable("a\nb\x1b[2J\x7f"), "a\\x0ab\\x1b[2J\\x7f");
  // UTF-8 bytes and a backslash pass unchanged, so names beyond ASCII stay readable in messages.
  EXPECT_EQ(printable("caf\xc3\xa9 \\ ok"), "caf\xc3\xa9 \\ ok");
}

}  // namespace
}  // namespace kelpo::tools::unpack
