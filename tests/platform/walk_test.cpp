/*
 * Checks that joining a directory and an entry name adds a backslash only where the directory does
 * not already end in a backslash or a slash.
 */
#include "platform/walk.h"

#include <gtest/gtest.h>

namespace kelpo::platform {
namespace {

TEST(EntryPath, OneBackslashBetween) {
  EXPECT_EQ(entry_path("C:\\DATA", "A.ZIP"), "C:\\DATA\\A.ZIP");
  EXPECT_EQ(entry_path("C:\\", "A.ZIP"), "C:\\A.ZIP");
  EXPECT_EQ(entry_path("C:\\WORK\\", "*.*"), "C:\\WORK\\*.*");
  EXPECT_EQ(entry_path("C:/data/", "x"), "C:/data/x");
  EXPECT_EQ(entry_path("DATA", "x"), "DATA\\x");
}

}  // namespace
}  // namespace kelpo::platform
