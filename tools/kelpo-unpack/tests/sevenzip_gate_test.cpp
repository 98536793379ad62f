// The signatures that let a file through to 7z: each is found at its place, from the start or
// from the end, and nowhere else; a file too short for a signature's place does not bear it.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include "readers/sevenzip_gate.h"
#include "support.h"

namespace kelpo::tools::unpack::test {
namespace {

const Signature* signature_of(const kelpo::test::TempDir& dir, const std::string& content) {
  const std::string path = dir.host("file");
  kelpo::test::write_file(path, content);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  const Signature* s = sevenzip_signature(fd, content.size());
  ::close(fd);
  return s;
}

std::string placed(const Signature& s, std::size_t size, std::uint64_t offset) {
  std::string content(size, 'x');
  const std::size_t at = s.from_end ? size - offset : offset;
  content.replace(at, s.bytes.size(), s.bytes);
  return content;
}

TEST(SevenZipGate, EachSignatureIsFoundAtItsPlaceOnly) {
  kelpo::test::TempDir dir;
  EXPECT_EQ(signature_of(dir, std::string(70000, 'x')), nullptr);
  EXPECT_EQ(signature_of(dir, ""), nullptr);
  for (const Signature& s : sevenzip_signatures()) {
    SCOPED_TRACE(std::string(s.format) + " at " + std::to_string(s.offset));
    const Signature* found = signature_of(dir, placed(s, 70000, s.offset));
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->format, s.format);
    // One byte off its place, it is no signature (unless it is one of the format's others).
    const std::uint64_t off = s.offset + 1;
    if (const Signature* other = signature_of(dir, placed(s, 70000, off))) {
      EXPECT_NE(other, &s);
    }
    // The smallest file that holds it, and one byte less of it.
    const std::size_t smallest = s.offset + (s.from_end ? 0 : s.bytes.size());
    EXPECT_NE(signature_of(dir, placed(s, smallest, s.offset)), nullptr);
    if (!s.from_end) {
      std::string cut = placed(s, smallest, s.offset);
      cut.pop_back();
      EXPECT_EQ(signature_of(dir, cut), nullptr);
    }
  }
}

}  // namespace
}  // namespace kelpo::tools::unpack::test
