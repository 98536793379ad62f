// What kelpo-clamav reads of clamd's configuration: where clamd listens, where its database
// lies, and the limits past which clamd skips a file of a tree without a word.
#pragma once

#include <string>
#include <string_view>

namespace kelpo::clamav {

inline constexpr long long mebibyte = 1024LL * 1024;

// ClamAV scans no file above 2 GiB - 3 bytes, whatever its settings say.
inline constexpr long long clamav_largest_file = 2147483645LL;

// clamd's own defaults stand where the configuration names no value.
struct ClamdConfig {
  std::string local_socket;                   // empty: none named
  std::string user;                           // the user clamd runs as; empty: none named
  std::string database_dir = "/var/lib/clamav";
  int max_dir_recursion = 15;                 // levels of folders below a scanned one
  long long max_file_size = 100 * mebibyte;   // 0: no limit of its own
  long long max_scan_size = 400 * mebibyte;   // 0: no limit of its own
  int max_threads = 10;                       // scanning threads
  int max_files = 10000;                      // members of one scan; 0: no limit
  long long stream_max_length = 100 * mebibyte;  // of one INSTREAM
  bool alert_exceeds_max = false;             // a file past a limit is an alert, not clean
  bool scan_archive = true;                   // archives are unpacked and their members scanned
};

// "Key value" lines, "#" comments, keys without regard to case; the last line of a key
// counts. A value that is no number (with K, M or G) keeps the default.
ClamdConfig clamd_config_of(std::string_view config_text);

// clamd_config_of the file's text; the defaults when the file cannot be read.
ClamdConfig read_clamd_config(const std::string& config_path);

// The size from which clamd does not scan a file whole: its file-size limit, its limit on
// the data scanned per file, ClamAV's own bound, whichever is smallest.
long long clamd_size_limit(const ClamdConfig& config);

// The value of the last LocalSocket line; empty when there is none.
std::string local_socket_of(std::string_view config_text);

}  // namespace kelpo::clamav
