// kelpo-clamav.ini beside the executable, read with KELPO's own profile reader.
//
//   [CLAMAV]
//   engine=auto            clamd, clamscan, or auto
//   clamd_transport=socket socket (clamd's own socket protocol) or clamdscan
//   clamscan=/usr/bin/clamscan
//   clamdscan=/usr/bin/clamdscan
//   clamd_config=/etc/clamav/clamd.conf
//   database=              a database file or folder for clamscan; empty: its default
//   options=               extra engine options, split at blanks
//   timeout=600            seconds before a hung engine is stopped; 0: no limit
//   maxworkmb=2048         the work directory's size budget: clamscan's size limits
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelpo::clamav {

enum class Engine { clamd, clamscan, automatic };

// How a clamd scan reaches clamd: over its local socket, handing it the directory's path
// (clamdscan still steps in where that cannot serve), or always through clamdscan.
enum class Transport { socket, clamdscan };

struct Settings {
  Engine engine = Engine::automatic;
  Transport clamd_transport = Transport::socket;
  std::string clamscan = "/usr/bin/clamscan";
  std::string clamdscan = "/usr/bin/clamdscan";
  std::string clamd_config = "/etc/clamav/clamd.conf";
  std::string database;  // empty: the engine's own default
  std::vector<std::string> options;
  int timeout_seconds = 600;
  // KELPO's own budget for the work directory, which kelpo-clamav cannot read from
  // kelpo.ini: no file below this size is to be skipped by a size limit of clamscan's.
  int max_work_mb = 2048;
};

struct LoadedSettings {
  bool ok = false;
  Settings settings;
  std::string error;  // which value is unusable, when !ok
};

inline constexpr std::string_view settings_file = "kelpo-clamav.ini";
// Only drive C: exists on this host; a path on another names nothing.
inline constexpr std::string_view msg_other_drive = " names a drive that does not exist";
inline constexpr std::string_view settings_section = "CLAMAV";

// Reads the settings from `prog_dir` (DOS form, ending in a backslash). A missing file or
// key, or an empty value, keeps the default. Paths may be written in DOS or host form; a
// relative path is taken from the program's directory.
LoadedSettings load_settings(std::string_view prog_dir);

// The program's directory in DOS form with its trailing backslash.
std::string program_dir();

// Splits at blanks and tabs; runs of them give no empty words.
std::vector<std::string> split_words(std::string_view text);

}  // namespace kelpo::clamav
