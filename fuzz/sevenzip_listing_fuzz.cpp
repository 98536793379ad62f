// Fuzzes kelpo-unpack's reading of `7z l -slt` on arbitrary text, as 7z's output reaches it:
// one line at a time, without its "\n" (and a "\r" before it). The declared sizes only ever
// add up, never wrap round to a small sum, an entry marked encrypted marks the listing, and
// each entry is kept with its kind.
//
// Input: the whole text of the listing.

#include <cstdint>
#include <string_view>

#include "fuzz_support.h"
#include "sevenzip_listing.h"

namespace {

using kelpo::tools::unpack::hear_listing_line;
using kelpo::tools::unpack::Listing;

constexpr std::uint64_t kMax = ~std::uint64_t{0};

// The size a "Size = DIGITS" line declares, as far as 64 bits hold it (more gives kMax);
// 0 for any other line.
std::uint64_t declared_by(std::string_view line) {
  constexpr std::string_view prefix = "Size = ";
  if (line.substr(0, prefix.size()) != prefix || line.size() == prefix.size()) return 0;
  std::uint64_t v = 0;
  for (char c : line.substr(prefix.size())) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    v = v > (kMax - digit) / 10 ? kMax : v * 10 + digit;
  }
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = kelpo::fuzz::as_bytes(data, size);
  Listing l;
  bool marked_encrypted = false;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool in_entries = l.in_entries;
    const std::uint64_t declared = l.declared, entries = l.entries;
    hear_listing_line(l, line);
    FUZZ_REQUIRE(l.declared >= declared && l.entries >= entries);
    if (in_entries) {
      FUZZ_REQUIRE(l.declared >= declared_by(line));
      if (line == "Encrypted = +") marked_encrypted = true;
    }
    FUZZ_REQUIRE(l.type.find('\n') == std::string::npos);
    // One kept entry per "Path = " line of the entries, while the names fit; none is both a
    // folder and a regular file.
    FUZZ_REQUIRE(l.members.size() <= l.entries);
    if (l.name_bytes <= kelpo::tools::unpack::kMaxListedNames) FUZZ_REQUIRE(l.members.size() == l.entries);
    for (const auto& e : l.members) FUZZ_REQUIRE(!(e.folder && e.regular));
    FUZZ_REQUIRE(l.said.errors.size() <= 8);
  }
  if (marked_encrypted) FUZZ_REQUIRE(l.encrypted);
  return 0;
}
