#include "run/checks.h"

#include "platform/console.h"
#include "platform/find.h"
#include "platform/process.h"
#include "platform/text_file.h"
#include "core/format.h"
#include "core/messages.h"
#include "run/options.h"

namespace kelpo::run {

namespace {

constexpr std::string_view help_name = "kelpo.hlp";
constexpr size_t help_piece = 99;  // the help is read in pieces of 99 characters

bool entry_exists(std::string_view pattern) {
  // An empty path names nothing on DOS (the host would take it for the current directory).
  if (pattern.empty()) return false;
  platform::DirEntry entry;
  return platform::find_first(pattern, entry, platform::attr_directory) == 0;
}

// "%s*.*" after a backslash, "%s\*.*" otherwise: C:\ gives C:\*.*, C:\DATA gives
// C:\DATA\*.*. An empty subdirectory passes by its "." entry.
bool directory_exists(std::string_view dir) {
  std::string pattern(dir);
  pattern += dir.ends_with('\\') ? "*.*" : "\\*.*";
  return entry_exists(pattern);
}

void check_scanner(const core::RunState& rs) {
  if (entry_exists(rs.scanner_path)) return;
  platform::console_write(core::with_values(core::msg_scanner_missing, {rs.scanner_path}));
  platform::terminate(core::exit_scanner_missing);
}

// Options and archive arguments are skipped; each missing directory counts once. An empty
// argument, which a DOS command line cannot hold, names no directory: its pattern "\*.*"
// would otherwise send the search over the whole file system.
void check_directories(core::RunState& rs) {
  for (size_t i = 1; i < rs.args.size(); ++i) {
    const std::string& arg = rs.args[i];
    if (arg.starts_with('/') || names_archive(arg)) continue;
    if (arg.empty() || !directory_exists(arg)) ++rs.error_count;
  }
}

}  // namespace

bool too_few_arguments(int arg_count, bool opt_all, bool opt_list, bool opt_part) {
  return arg_count < 2 + int{opt_all} + int{opt_list} + int{opt_part};
}

void check_arguments(core::RunState& rs) {
  check_scanner(rs);
  check_directories(rs);
  if (too_few_arguments(static_cast<int>(rs.args.size()), rs.opt_all != 0, rs.opt_list != 0,
                        rs.part.count != 0 || rs.part_bad != 0))
    ++rs.error_count;
  if (rs.part_bad) ++rs.error_count;
  if (rs.error_count == 0) return;
  // The help text is the whole report: no message names the fault.
  platform::clear_screen();
  show_help(rs);
  platform::terminate(core::exit_bad_arguments);
}

void show_help(core::RunState& rs) {
  rs.file_path = rs.prog_dir + std::string(help_name);
  platform::TextFile* file = platform::text_open(rs.file_path, "r");
  if (!file) {
    platform::console_write(core::msg_help_missing);
    return;
  }
  std::string piece;
  while (platform::text_gets(file, piece, help_piece)) platform::console_write(piece);
  platform::text_close(file);
}

}  // namespace kelpo::run
