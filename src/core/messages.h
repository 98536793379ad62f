// The texts that end a run, one place for each (the exit-code table).
#pragma once

#include <string_view>

namespace kelpo::core {

// Exit codes of KELPO, tested by calling batch files.
enum ExitCode : int {
  exit_ok = 0,
  exit_scanner_missing = 1,
  exit_unpacker_missing = 2,
  exit_virus_in_memory = 3,
  exit_no_memory = 4,
  exit_scanner_corrupted = 5,
  exit_scan_cancelled = 6,
  exit_no_temp_dir = 7,
  exit_no_temp_drive = 8,
  exit_no_temp_subdir = 9,
  exit_bad_arguments = 10,
  // Only with verdictexit set, for a run that ends normally.
  exit_viruses_found = 11,
  exit_not_all_unpacked = 12,
};

inline constexpr std::string_view msg_scanner_missing = "\nError: could not find %s";
inline constexpr std::string_view msg_unpacker_missing = "\nError: Unpacker does not exist: %s\n\n";
inline constexpr std::string_view msg_virus_in_memory =
    "\nVirus in memory: exiting to avoid further contamination.";
inline constexpr std::string_view msg_no_memory = "\nError: not enough memory to execute SKORVA";
inline constexpr std::string_view msg_scanner_corrupted = "\nError: SKORVA.EXE is corrupted";
inline constexpr std::string_view msg_scan_cancelled = "\nError: SKORVA scan cancelled.";
inline constexpr std::string_view msg_no_temp_dir = "\nError: could not create temp directory: %s\n\n";
inline constexpr std::string_view msg_temp_dir_not_empty = "\nError: temp directory is not empty: %s\n\n";
inline constexpr std::string_view msg_temp_dir_not_private =
    "\nError: temp directory is not private: %s\n\n";
inline constexpr std::string_view msg_temp_dir_in_use =
    "\nError: temp directory is in use by another run: %s\n\n";
inline constexpr std::string_view msg_temp_dir_emptied =
    "\nTemp directory %s was left by a run that did not end: its files were removed.\n";
inline constexpr std::string_view msg_no_temp_drive = "\nError: temp directory disk does not exist: %s\n";
inline constexpr std::string_view msg_no_temp_subdir =
    "\nError: please give a subdirectory for the temp directory.\n";
inline constexpr std::string_view msg_memscan_start = "Scanning for known viruses in memory...";
inline constexpr std::string_view msg_searching = "\n\nSearching for archives";
inline constexpr std::string_view msg_help_missing =
    "kelpo.hlp - file missing or not in current directory\n";

// The banner: one line naming KELPO and its version, on the screen and in the log header.
std::string_view banner();

}  // namespace kelpo::core
