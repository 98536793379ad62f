// Fuzzes kelpo /check's reading of the lines of a kelpo.ini text, and its warnings about
// values read otherwise than meant.
//
// Besides "no fault": every warning that names a line names one of the text's lines
// (1 to the number of line feeds), in both, a text without a line feed warns at most about its one
// unfinished line, and a text of exact headers, empty lines and comments alone gives no
// warning (nothing in it is lost), but for a header that spells KELPO in other capitals,
// under which the integer keys are not read.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "core/run_state.h"
#include "fuzz_support.h"
#include "platform/dos_path.h"
#include "run/check.h"
#include "run/check_values.h"

namespace {

// The number after "line " at the start of a warning, or -1 when it names no line.
long line_named(const std::string& warning) {
  if (!warning.starts_with("line ")) return -1;
  long n = 0;
  for (size_t i = 5; i < warning.size() && warning[i] >= '0' && warning[i] <= '9'; ++i)
    n = n * 10 + (warning[i] - '0');
  return n;
}

bool only_headers_and_comments(std::string_view text) {
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string_view::npos;
       start = end + 1, end = text.find('\n', start)) {
    std::string_view line = text.substr(start, end - start);
    bool header = line.size() >= 2 && line.front() == '[' && line.back() == ']';
    if (!line.empty() && !header && !line.starts_with(';')) return false;
    if (header) {
      std::string_view name = line.substr(1, line.size() - 2);
      if (name != "KELPO" && kelpo::platform::dos_equal_nocase(name, "KELPO")) return false;
    }
  }
  return start == text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = kelpo::fuzz::as_bytes(data, size);
  std::vector<std::string> warnings = kelpo::run::line_warnings(text);
  long lines = 0;
  for (char c : text) lines += c == '\n';
  for (const std::string& warning : warnings) {
    long n = line_named(warning);
    FUZZ_REQUIRE(n == -1 || (n >= 1 && n <= lines));
  }
  if (lines == 0) FUZZ_REQUIRE(warnings.size() <= 1);

  // The reading that the lookups answer from, as the text file and the reader give it:
  // CR dropped, ended at Control-Z or a byte 0xFF.
  kelpo::config::Profile ini;
  ini.opened = ini.readable = true;
  for (char c : text) {
    if (c == '\x1A' || c == '\xFF') break;
    if (c != '\r') ini.text += c;
  }
  kelpo::core::RunState rs;
  kelpo::config::read_packer_table(rs, ini);
  for (const std::string& warning : kelpo::run::value_warnings(ini, rs)) {
    long n = line_named(warning);
    FUZZ_REQUIRE(n == -1 || (n >= 1 && n <= lines));
  }
  if (only_headers_and_comments(text)) FUZZ_REQUIRE(warnings.empty());
  return 0;
}
