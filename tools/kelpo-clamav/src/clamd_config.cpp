/*
 * Turns the text of a clamd configuration into a ClamdConfig and works out the size limit that
 * follows from it. clamd_config_of cuts the text into keys and values and gives each pair to
 * take_line, which stores the settings it knows and ignores the rest. Numbers, sizes and booleans
 * go through converters that return no value for text they cannot read, and the field then keeps
 * what it had. An unreadable file gives the default settings.
 */
#include "clamd_config.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>

#include "platform/dos_path.h"

namespace kelpo::clamav {

namespace {

std::string_view trim(std::string_view text) {
  size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

// A size as clamd writes it: digits with an optional K, M or G (any case).
std::optional<long long> size_of(std::string_view text) {
  long long factor = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k': case 'K': factor = 1024; break;
      case 'm': case 'M': factor = mebibyte; break;
      case 'g': case 'G': factor = 1024 * mebibyte; break;
      default: break;
    }
    // Only a recognised suffix is cut off: "10K" leaves "10" and gives 10 * 1024 = 10,240. A lone
    // "K" leaves nothing and is refused below.
    if (factor != 1) text.remove_suffix(1);
  }
  long long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that does not fit, so the end must be compared too:
  // "10KB" ends in no known suffix, stops at the K and is refused. It also accepts a minus sign,
  // hence the test for negative values.
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0 ||
      value > (1LL << 40))
    return std::nullopt;
  return value * factor;
}

std::optional<int> count_of(std::string_view text) {
  int count = 0;
  // A number too large for an int comes back as an error and is refused, not cut down.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || count < 0)
    return std::nullopt;
  return count;
}

// A BOOL as clamd reads it: yes, true or 1; no, false or 0 (any case).
std::optional<bool> bool_of(std::string_view text) {
  for (std::string_view yes : {"yes", "true", "1"})
    if (platform::dos_equal_nocase(text, yes)) return true;
  for (std::string_view no : {"no", "false", "0"})
    if (platform::dos_equal_nocase(text, no)) return false;
  // Other text is neither yes nor no, so the caller can keep its current setting.
  return std::nullopt;
}

bool key_is(std::string_view key, std::string_view wanted) {
  return platform::dos_equal_nocase(key, wanted);
}

// The last usable line for a key wins. "MaxThreads 10" followed by "MaxThreads ten" leaves 10,
// because value_or falls back to the field's present value and not to the default.
void take_line(ClamdConfig& config, std::string_view key, std::string_view value) {
  if (key_is(key, "LocalSocket")) {
    config.local_socket = std::string(value);
  } else if (key_is(key, "User")) {
    config.user = std::string(value);
  } else if (key_is(key, "DatabaseDirectory")) {
    config.database_dir = std::string(value);
  } else if (key_is(key, "MaxDirectoryRecursion")) {
    config.max_dir_recursion = count_of(value).value_or(config.max_dir_recursion);
  } else if (key_is(key, "MaxThreads")) {
    config.max_threads = count_of(value).value_or(config.max_threads);
  } else if (key_is(key, "MaxFiles")) {
    config.max_files = count_of(value).value_or(config.max_files);
  } else if (key_is(key, "StreamMaxLength")) {
    config.stream_max_length = size_of(value).value_or(config.stream_max_length);
  } else if (key_is(key, "AlertExceedsMax")) {
    config.alert_exceeds_max = bool_of(value).value_or(config.alert_exceeds_max);
  } else if (key_is(key, "ScanArchive")) {
    config.scan_archive = bool_of(value).value_or(config.scan_archive);
  } else if (key_is(key, "MaxFileSize")) {
    config.max_file_size = size_of(value).value_or(config.max_file_size);
  } else if (key_is(key, "MaxScanSize")) {
    config.max_scan_size = size_of(value).value_or(config.max_scan_size);
  }
}

std::string read_text(const std::string& path, bool& ok) {
  std::ifstream in(path, std::ios::binary);
  // Kept apart from the text, since an empty file that opens and a file that does not open both
  // give an empty string.
  ok = static_cast<bool>(in);
  std::ostringstream text;
  if (ok) text << in.rdbuf();
  return text.str();
}

}  // namespace

ClamdConfig clamd_config_of(std::string_view config_text) {
  ClamdConfig config;
  while (!config_text.empty()) {
    size_t end = config_text.find('\n');
    std::string_view line = trim(config_text.substr(0, end));
    // Drops the line together with its newline. The last line may have none, and then everything
    // left is dropped, which ends the loop.
    config_text.remove_prefix(end == std::string_view::npos ? config_text.size() : end + 1);
    if (line.empty() || line.starts_with('#')) continue;
    size_t blank = line.find_first_of(" \t");
    // A key without a value sets nothing.
    if (blank == std::string_view::npos) continue;
    // For "MaxThreads   20" the blank is at 10: the key is the first 10 characters, and trimming
    // the rest gives "20". Both are views into the caller's text, and take_line copies those it
    // stores.
    take_line(config, line.substr(0, blank), trim(line.substr(blank)));
  }
  return config;
}

ClamdConfig read_clamd_config(const std::string& config_path) {
  bool ok = false;
  std::string text = read_text(config_path, ok);
  return ok ? clamd_config_of(text) : ClamdConfig{};
}

long long clamd_size_limit(const ClamdConfig& config) {
  // Starts from the engine's own ceiling, and the two settings can only lower it. A setting of 0
  // is passed over, as min would otherwise make the whole limit 0. With both set, the smaller one
  // counts.
  long long limit = clamav_largest_file;
  for (long long own : {config.max_file_size, config.max_scan_size})
    if (own > 0) limit = std::min(limit, own);
  return limit;
}

// Goes through the full parser, so the last LocalSocket line wins here as well, and without one
// the result is the field's default.
std::string local_socket_of(std::string_view config_text) {
  return clamd_config_of(config_text).local_socket;
}

}  // namespace kelpo::clamav
