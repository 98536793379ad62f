#include "run/options.h"

#include "platform/dos_path.h"
#include "platform/find.h"
#include "core/extension.h"

namespace kelpo::run {

bool is_all_option(std::string_view arg) { return platform::dos_equal_nocase(arg, "/all"); }

bool is_list_option(std::string_view arg) { return platform::dos_equal_nocase(arg, "/list"); }

bool is_help_option(std::string_view arg) {
  return platform::dos_equal_nocase(arg, "/?") || platform::dos_equal_nocase(arg, "/help");
}

bool is_check_option(std::string_view arg) { return platform::dos_equal_nocase(arg, "/check"); }

namespace {

bool names_directory(std::string_view arg) {
  std::string pattern(arg);
  if (!pattern.ends_with('\\') && !pattern.ends_with('/')) pattern += '\\';
  pattern += "*.*";
  platform::DirEntry entry;
  return platform::find_first(pattern, entry, platform::attr_directory) == 0;
}

// Looked up as a DOS path, which is the same entry on this host. A wildcard is no name of
// an entry: "/*" stays an option.
bool names_existing_entry(std::string_view arg) {
  if (arg.find_first_of("*?") != std::string_view::npos) return false;
  platform::DirEntry entry;
  return platform::find_first(arg, entry, platform::attr_directory) == 0;
}

}  // namespace

bool names_archive(std::string_view arg) {
  if (arg.starts_with('/') || core::extension_of(arg).empty()) return false;
  return !names_directory(arg);
}

std::string argument_in_dos_form(std::string_view arg) {
  if (!arg.starts_with('/') || is_all_option(arg) || is_list_option(arg) ||
      is_help_option(arg) || is_check_option(arg))
    return std::string(arg);
  if (arg.find('/', 1) != std::string_view::npos || names_existing_entry(arg))
    return platform::host_path_to_dos(arg);
  return std::string(arg);
}

}  // namespace kelpo::run
