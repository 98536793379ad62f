#include "run/check_live.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/temp_dir.h"

namespace kelpo::run {
namespace {

// The stored zip of the live test: its CRC field holds the standard check value of
// "123456789", its records lie where the end record says, and a standard zip reader
// tests it sound and gives back the bytes.
TEST(StoredZip, IsAZipThatReadersTake) {
  std::string zip = stored_zip("a.txt", "123456789");
  ASSERT_EQ(zip.size(), 30u + 5 + 9 + 46 + 5 + 22);
  EXPECT_EQ(zip.substr(0, 4), std::string("PK\x03\x04", 4));
  EXPECT_EQ(zip.substr(14, 4), std::string("\x26\x39\xF4\xCB", 4)) << "CRC-32 of 123456789";
  EXPECT_EQ(zip.substr(44, 4), std::string("PK\x01\x02", 4));
  EXPECT_EQ(zip.substr(zip.size() - 22, 4), std::string("PK\x05\x06", 4));
  EXPECT_EQ(zip.substr(zip.size() - 6, 4), std::string("\x2C\x00\x00\x00", 4))
      << "central directory offset";

  if (std::system("command -v unzip > /dev/null") != 0) GTEST_SKIP() << "no unzip";
  test::TempDir dir;
  test::write_file(dir.host("t.zip"), zip);
  std::string cmd = "cd '" + dir.path() + "' && unzip -tq t.zip > /dev/null && unzip -q t.zip";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(test::read_file(dir.host("a.txt")), "123456789");
}

}  // namespace
}  // namespace kelpo::run
