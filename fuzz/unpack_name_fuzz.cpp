// Fuzzes kelpo-unpack's rewriting of member names into names below DEST, and the form in
// which it shows names on stderr. Whatever an archive calls a member, each component it
// becomes is one plain name in its directory: neither empty, "." nor "..", with no "/", "\"
// or NUL in it (a NUL would end the name the kernel sees), short enough for a "~n" number;
// and the path they make is at most 1024 bytes.
//
// Input: the member name. Its first byte, when there is one, also picks the number tried.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "safe_name.h"

namespace {

using namespace kelpo::tools::unpack;

void check_component(std::string_view c) {
  FUZZ_REQUIRE(!c.empty() && c != "." && c != "..");
  FUZZ_REQUIRE(c.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name = kelpo::fuzz::as_bytes(data, size);
  const unsigned n = size == 0 ? 1 : 1u + data[0] * 1000u;
  const std::vector<std::string> parts = safe_components(name);
  // The path below DEST stays short, whatever the name's depth.
  std::size_t path_length = 0;
  for (const std::string& part : parts) path_length += part.size() + 1;
  FUZZ_REQUIRE(path_length <= 1024 + 1);
  for (const std::string& part : parts) {
    check_component(part);
    FUZZ_REQUIRE(part.size() <= 200);
    FUZZ_REQUIRE(numbered_name(part, 0) == part);
    const std::string other = numbered_name(part, n);
    check_component(other);
    FUZZ_REQUIRE(other != part && other.size() <= 255);
  }
  for (unsigned char c : printable(name)) FUZZ_REQUIRE(c >= 0x20 && c != 0x7f);
  return 0;
}
