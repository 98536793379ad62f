// Fuzzes the split of a packer's parms value into the unpacker's parameters.
//
// Every blank separates: a value with n blanks gives n + 1 parameters, empty ones included,
// none holding a blank, and joined again with single blanks they give the value back.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view raw = kelpo::fuzz::as_bytes(data, size);
  std::vector<std::string> parms = kelpo::config::split_parms(raw);
  FUZZ_REQUIRE(parms.size() == static_cast<size_t>(std::count(raw.begin(), raw.end(), ' ')) + 1);
  std::string joined;
  for (size_t i = 0; i < parms.size(); ++i) {
    FUZZ_REQUIRE(parms[i].find(' ') == std::string::npos);
    if (i > 0) joined += ' ';
    joined += parms[i];
  }
  FUZZ_REQUIRE(joined == raw);
  return 0;
}
