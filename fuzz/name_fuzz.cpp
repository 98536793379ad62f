// Fuzzes the pure parts of the DOS view of host names: the private-use mapping of host names
// and its inverse, host paths in DOS form, DOS case folding, and the find's wildcard match.
//
// Input: byte 0 splits the rest into a wildcard pattern (its first byte0 % (n + 1) bytes)
// and a name; the whole rest is also taken as a host name and as a host path.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "platform/dos_path.h"
#include "platform/find.h"

namespace {

using namespace kelpo::platform;

// The bytes a DOS name cannot hold; the mapping must keep every one of them out.
bool forbidden_in_dos_name(unsigned char b) {
  return b == '\\' || b == '*' || b == '?' || b == ':' || b < 0x20 || b == 0x7F;
}

std::string without(std::string_view text, std::string_view bytes) {
  std::string out;
  for (char c : text)
    if (bytes.find(c) == std::string_view::npos) out += c;
  return out;
}

void check_name_mapping(std::string_view raw) {
  // A single host component: neither "/" nor NUL can occur in one.
  std::string host = without(raw, std::string_view("/\0", 2));
  std::string dos = host_name_to_dos(host);
  for (char c : dos) FUZZ_REQUIRE(!forbidden_in_dos_name(static_cast<unsigned char>(c)));
  FUZZ_REQUIRE(dos_name_to_host(dos) == host);
  bool plain = std::none_of(host.begin(), host.end(), [](char c) {
    return forbidden_in_dos_name(static_cast<unsigned char>(c));
  });
  if (plain) FUZZ_REQUIRE(dos == host || host.find('\xEF') != std::string::npos);
}

void check_host_path(std::string_view raw) {
  std::string host = without(raw, std::string_view("\0", 1));
  std::string dos = host_path_to_dos(host);
  bool absolute = !host.empty() && host[0] == '/';
  std::string_view names = dos;
  if (absolute) {
    FUZZ_REQUIRE(names.substr(0, 3) == "C:\\");
    names.remove_prefix(3);
  }
  // Components separated by single backslashes, none empty, none holding a forbidden byte.
  FUZZ_REQUIRE(names.find("\\\\") == std::string_view::npos);
  FUZZ_REQUIRE(names.empty() || (names.front() != '\\' && names.back() != '\\'));
  for (char c : names)
    FUZZ_REQUIRE(c == '\\' || !forbidden_in_dos_name(static_cast<unsigned char>(c)));
  FUZZ_REQUIRE(dos_path_drive(dos) == 2);
  FUZZ_REQUIRE(dos.find('/') == std::string::npos);
}

void check_case_folding(std::string_view raw) {
  std::string upper = dos_upper(raw);
  FUZZ_REQUIRE(upper.size() == raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    char expect = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    FUZZ_REQUIRE(upper[i] == expect);
  }
  FUZZ_REQUIRE(dos_upper(upper) == upper);
  FUZZ_REQUIRE(dos_equal_nocase(raw, upper));
  FUZZ_REQUIRE(dos_equal_nocase(upper, raw));
}

bool has_wildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// A pattern made from the name itself must match it: bytes below 0xC0 (never the start of
// a multi-byte character) become "?", and the selector's set bits choose which.
std::string pattern_from_name(std::string_view name, std::string_view selector) {
  std::string out(name);
  for (size_t i = 0; i < out.size() && i < selector.size() * 8; ++i)
    if (static_cast<unsigned char>(out[i]) < 0xC0 && ((selector[i / 8] >> (i % 8)) & 1))
      out[i] = '?';
  return out;
}

void check_wildcards(std::string_view pattern, std::string_view name) {
  bool match = dos_wildcard_match(pattern, name);
  FUZZ_REQUIRE(dos_wildcard_match("*", name));
  FUZZ_REQUIRE(dos_wildcard_match("*.*", name));
  FUZZ_REQUIRE(match == dos_wildcard_match(dos_upper(pattern), name));
  FUZZ_REQUIRE(match == dos_wildcard_match(pattern, dos_upper(name)));
  if (!has_wildcard(pattern)) FUZZ_REQUIRE(match == dos_equal_nocase(pattern, name));
  if (has_wildcard(name)) return;
  std::string n(name);
  FUZZ_REQUIRE(dos_wildcard_match(n, n));
  FUZZ_REQUIRE(dos_wildcard_match("*" + n + "*", n));
  FUZZ_REQUIRE(dos_wildcard_match(n + "*", n));
  FUZZ_REQUIRE(dos_wildcard_match(pattern_from_name(n, pattern), n));
  // A run replaced by "*" still matches.
  if (!n.empty()) {
    size_t from = pattern.size() % n.size();
    size_t len = pattern.empty() ? 0 : static_cast<unsigned char>(pattern[0]) % (n.size() - from + 1);
    FUZZ_REQUIRE(dos_wildcard_match(n.substr(0, from) + "*" + n.substr(from + len), n));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = kelpo::fuzz::as_bytes(data, size);
  if (input.empty()) return 0;
  size_t split = static_cast<unsigned char>(input[0]);
  input.remove_prefix(1);
  split %= input.size() + 1;
  check_name_mapping(input);
  check_host_path(input);
  check_case_folding(input);
  check_wildcards(input.substr(0, split), input.substr(split));
  return 0;
}
