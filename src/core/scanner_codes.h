// The scanner's exit codes that KELPO acts on, by the scan that gives them. Every other
// code leads to no action.
#pragma once

#include <algorithm>
#include <array>

namespace kelpo::core {

// The memory scan (scanner *.* /noboot /nofile /silent).
inline constexpr int memscan_corrupted = 2;  // the scanner itself is damaged
inline constexpr int memscan_virus = 4;      // a virus is active in memory
inline constexpr int memscan_no_memory = 7;  // not enough memory to run the scanner

// The scan of the work directory (scanner TARGET /command /nomem).
inline constexpr std::array<int, 3> workscan_alert_codes = {3, 4, 8};  // found or suspected
inline constexpr int workscan_no_memory = 7;
inline constexpr std::array<int, 2> workscan_cancelled_codes = {1, 5};

// Codes that no scan of the work directory ends with when it has scanned: 126 and 127 are
// the shells' "cannot execute" and "not found" (a wrapper whose engine is missing), 128 and
// above a program killed or failing; above 255 the child ended by a signal, and -1 it was
// never started. None of them is a verdict on the work directory.
inline bool is_workscan_no_verdict(int code) { return code < 0 || code >= 126; }

inline bool is_workscan_alert(int code) {
  return std::find(workscan_alert_codes.begin(), workscan_alert_codes.end(), code) !=
         workscan_alert_codes.end();
}

inline bool is_workscan_cancelled(int code) {
  return std::find(workscan_cancelled_codes.begin(), workscan_cancelled_codes.end(), code) !=
         workscan_cancelled_codes.end();
}

}  // namespace kelpo::core
