// Fuzzes the split of a packer's parms value into the unpacker's parameters, and of its
// extension value into its extensions.
//
// parms: every blank separates: a value with n blanks gives n + 1 parameters, empty ones
// included, none holding a blank, and joined again with single blanks they give the value
// back. extension: runs of blanks separate and give no empty extension, so the extensions
// joined with single blanks are the value with its runs of blanks made single and trimmed.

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

  std::vector<std::string> extensions = kelpo::config::split_extensions(raw);
  std::string words;
  for (const std::string& extension : extensions) {
    FUZZ_REQUIRE(!extension.empty() && extension.find(' ') == std::string::npos);
    if (!words.empty()) words += ' ';
    words += extension;
  }
  std::string squeezed;
  for (char c : raw) {
    if (c == ' ' && (squeezed.empty() || squeezed.back() == ' ')) continue;
    squeezed += c;
  }
  if (!squeezed.empty() && squeezed.back() == ' ') squeezed.pop_back();
  FUZZ_REQUIRE(words == squeezed);
  return 0;
}
