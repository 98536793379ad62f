// Fuzzes what KELPO makes of the bytes a child wrote to its notes channel: the records read
// back, the finding and reason lines of the log, and the report's JSON strings of them.
//
// Input: the channel's bytes as they stand. Every finding must give one log line, every
// text a JSON string that holds no raw control byte and is valid UTF-8 as a whole.

#include <cstdint>
#include <string>
#include <string_view>

#include "core/companion_note.h"
#include "core/run_state.h"
#include "fuzz_support.h"
#include "log/log.h"
#include "log/report.h"

namespace {

using namespace kelpo;

bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto b = static_cast<unsigned char>(text[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    for (size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    i += n;
  }
  return true;
}

void check_json_string(std::string_view text) {
  std::string json = report::json_string(text);
  FUZZ_REQUIRE(json.size() >= 2 && json.front() == '"' && json.back() == '"');
  for (char c : json) FUZZ_REQUIRE(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
  FUZZ_REQUIRE(valid_utf8(json));
  // Every quote inside is escaped: an odd run of backslashes stands before it.
  for (size_t i = 1; i + 1 < json.size(); ++i) {
    if (json[i] != '"') continue;
    size_t slashes = 0;
    while (slashes < i && json[i - 1 - slashes] == '\\') ++slashes;
    FUZZ_REQUIRE(slashes % 2 == 1);
  }
}

size_t line_feeds(std::string_view text) {
  size_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = kelpo::fuzz::as_bytes(data, size);
  core::ChildNotes notes = core::read_notes(input);
  for (const core::Finding& f : notes.findings) {
    check_json_string(f.member);
    check_json_string(f.signature);
  }
  check_json_string(notes.meaning);
  check_json_string(notes.reason);
  check_json_string(input);

  // The lines go to the run's copy of the log alone (no file is open): one line for the
  // alert, one per finding, and the reason on one line below the unpack line.
  core::RunState rs;
  rs.last_notes = notes;
  log::log_virus_alert(rs, "C:\\DATA\\A.ZIP");
  FUZZ_REQUIRE(line_feeds(rs.log_memory) == 1 + notes.findings.size());
  rs.log_memory.clear();
  log::log_unpack_failed(rs, "C:\\DATA\\A.ZIP", 4);
  FUZZ_REQUIRE(line_feeds(rs.log_memory) == (notes.has_reason ? 2u : 1u));
  return 0;
}
