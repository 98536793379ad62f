// Inputs the fuzzers of the DOS path view once failed on, kept as cases.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "platform/dos_path.h"
#include "platform/find.h"
#include "support/temp_dir.h"

namespace kelpo::platform {
namespace {

struct HostNameCase {
  const char* label;
  std::string host;
  friend void PrintTo(const HostNameCase& c, std::ostream* os) { *os << c.label; }
};

class FuzzHostNameRoundTrip : public ::testing::TestWithParam<HostNameCase> {};

// A host name's own private-use characters (U+F000 + a mapped byte) must come back as
// themselves, not as the byte they would stand for: otherwise a listed name leads to
// another file, or to none.
TEST_P(FuzzHostNameRoundTrip, HostNameComesBack) {
  const std::string& host = GetParam().host;
  EXPECT_EQ(dos_name_to_host(host_name_to_dos(host)), host);
}

INSTANTIATE_TEST_SUITE_P(
    Platform, FuzzHostNameRoundTrip,
    ::testing::Values(
        HostNameCase{"own_private_use_of_control_byte", "\xEF\x80\x81"},
        HostNameCase{"own_private_use_of_backslash_then_letter",
                     "\xEF\x80\x81\xEF\x80\x9C\xEF\x81\x81x"},
        HostNameCase{"own_private_use_after_star", "*\xEF\x80\x81\xEF\x80\x81" "b"},
        HostNameCase{"own_private_use_beside_its_byte", "\x01\xEF\x80\x81"}),
    [](const auto& info) { return std::string(info.param.label); });

// Two host files whose names differ only in a mapped byte against its private-use
// character are two entries in the DOS view, and each listed name leads back to its file.
TEST(FuzzHostNameLookup, ListedNameLeadsBackToItsFile) {
  test::TempDir dir;
  test::write_file(dir.host("\x01"), "control");
  test::write_file(dir.host("\xEF\x80\x81"), "private use");
  DirEntry entry;
  std::set<std::string> listed, reached;
  for (int rc = find_first(test::dos(dir.path()) + "\\*.*", entry, 0); rc == 0;
       rc = find_next(entry)) {
    listed.insert(entry.name);
    std::optional<std::string> host = dos_to_host(test::dos(dir.path()) + "\\" + entry.name);
    ASSERT_TRUE(host.has_value());
    reached.insert(*host);
  }
  EXPECT_EQ(listed.size(), 2u);
  EXPECT_EQ(reached, (std::set<std::string>{dir.host("\x01"), dir.host("\xEF\x80\x81")}));
}

}  // namespace
}  // namespace kelpo::platform
