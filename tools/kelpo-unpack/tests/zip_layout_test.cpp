#include "zip_layout.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/temp_dir.h"

namespace kelpo::tools::unpack {
namespace {

std::string le(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

std::string local(const std::string& name, const std::string& data) {
  return std::string("PK\x03\x04", 4) + le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(0, 4) +
         le(data.size(), 4) + le(data.size(), 4) + le(name.size(), 2) + le(0, 2) + name + data;
}

struct Central {
  std::string name;
  std::uint64_t offset;       // as written (32 bits)
  std::uint64_t csize = 1;    // as written (32 bits)
  std::string extra = {};
  std::string comment = {};
  std::size_t extra_len = std::string::npos;  // the length the header gives, when not extra's
};

std::string central(const Central& c) {
  const std::size_t m = c.extra_len == std::string::npos ? c.extra.size() : c.extra_len;
  return std::string("PK\x01\x02", 4) + le(20, 2) + le(20, 2) + le(0, 2) + le(0, 2) + le(0, 4) +
         le(0, 4) + le(c.csize, 4) + le(1, 4) + le(c.name.size(), 2) + le(m, 2) +
         le(c.comment.size(), 2) + le(0, 2) + le(0, 2) + le(0, 4) + le(c.offset, 4) + c.name +
         c.extra + c.comment;
}

std::string end_record(std::size_t entries, std::uint64_t cd_size, std::uint64_t cd_offset) {
  return std::string("PK\x05\x06", 4) + le(0, 2) + le(0, 2) + le(entries, 2) + le(entries, 2) +
         le(cd_size, 4) + le(cd_offset, 4) + le(0, 2);
}

// Local entries `locals`, then a directory of `entries` and its end record.
std::string zip(const std::string& locals, const std::vector<Central>& entries) {
  std::string cd;
  for (const Central& c : entries) cd += central(c);
  return locals + cd + end_record(entries.size(), cd.size(), locals.size());
}

const std::string a = local("a.txt", "A");
const std::string b = local("b.txt", "B");
const std::string h = local("h.txt", "H");

std::string zip64_extra(std::uint64_t value) { return le(1, 2) + le(8, 2) + le(value, 8); }

using At = std::pair<std::uint64_t, std::string>;

struct LayoutCase {
  const char* name;
  std::function<std::string()> make;
  std::vector<At> listed;    // offset, central name
  std::vector<At> unlisted;  // offset, local name
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class ZipLayoutRead : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ZipLayoutRead, FindsEachEntryOnceInsideTheFile) {
  kelpo::test::TempDir tmp;
  const std::string bytes = GetParam().make();
  kelpo::test::write_file(tmp.host("z.zip"), bytes);
  const int fd = ::open(tmp.host("z.zip").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // Read whole from memory, as a small zip is, and record by record, as a large one is.
  for (std::uint64_t whole_file_limit : {kZipWholeFileLimit, std::uint64_t{0}}) {
    SCOPED_TRACE(whole_file_limit);
    const ZipLayout layout = read_zip_layout(fd, bytes.size(), 0, whole_file_limit);
    ASSERT_TRUE(layout.found);
    std::vector<At> listed, unlisted;
    for (const ZipEntryAt& e : layout.listed) listed.emplace_back(e.offset, e.central_name);
    for (const ZipEntryAt& e : layout.unlisted) unlisted.emplace_back(e.offset, e.local_name);
    EXPECT_EQ(listed, GetParam().listed);
    EXPECT_EQ(unlisted, GetParam().unlisted);
  }
  ::close(fd);
}

constexpr std::uint64_t kMax = ~std::uint64_t{0};

const LayoutCase layout_cases[] = {
    {"Listed", [] { return zip(a + b, {{"a.txt", 0}, {"B.TXT", a.size()}}); },
     {{0, "a.txt"}, {a.size(), "B.TXT"}}, {}},
    {"UnlistedLocalEntry", [] { return zip(a + h, {{"a.txt", 0}}); }, {{0, "a.txt"}},
     {{a.size(), "h.txt"}}},
    {"StubBeforeTheZip", [] { return "STUB" + zip(a, {{"a.txt", 0}}); }, {{4, "a.txt"}}, {}},
    {"ListedTwiceIsOneEntry", [] { return zip(a, {{"a.txt", 0}, {"a.txt", 0}}); }, {{0, "a.txt"}}, {}},
    {"LocalHeaderOutsideTheFile", [] { return zip(a, {{"a.txt", 0}, {"x.txt", 0x7fffffff}}); },
     {{0, "a.txt"}}, {}},
    // The zip64 field claims 8 bytes that the entry's extra data does not hold: the offset
    // must not be taken from the comment after it.
    {"Zip64FieldLongerThanTheExtraData",
     [] {
       return zip(a, {{"a.txt", 0xffffffff, 1, le(1, 2) + le(8, 2), le(0, 8)}});
     },
     {}, {{0, "a.txt"}}},
    // A compressed size near 2^64 must not wrap the entry's end round to before its header,
    // which would let the search for unlisted entries find it a second time.
    {"Zip64SizeDoesNotWrap",
     [] {
       const std::uint64_t data_at = a.size() + 30 + 5;
       return zip(a + b, {{"a.txt", 0}, {"b.txt", a.size(), 0xffffffff, zip64_extra(kMax - data_at + 1)}});
     },
     {{0, "a.txt"}, {a.size(), "b.txt"}}, {}},
    // A zip64 end record that gives a directory far larger than the file.
    {"Zip64DirectoryLargerThanTheFile",
     [] {
       const std::string cd = central({"a.txt", 0});
       const std::string z64 = std::string("PK\x06\x06", 4) + le(44, 8) + le(45, 2) + le(45, 2) +
                               le(0, 4) + le(0, 4) + le(1, 8) + le(1, 8) + le(std::uint64_t{1} << 62, 8) +
                               le(a.size(), 8);
       const std::string locator = std::string("PK\x06\x07", 4) + le(0, 4) + le(a.size() + cd.size(), 8) + le(1, 4);
       return a + cd + z64 + locator + end_record(1, 0xffffffff, 0xffffffff);
     },
     {}, {{0, "a.txt"}}},
};

INSTANTIATE_TEST_SUITE_P(Zips, ZipLayoutRead, ::testing::ValuesIn(layout_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelpo::tools::unpack
