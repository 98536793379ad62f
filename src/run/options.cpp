/*
 * Classifies one command-line argument at a time, by its text and, where that cannot decide, by a
 * look at the file system. Only /part carries a value, which is split and range-checked here. An
 * argument goes through argument_in_dos_form before names_archive sees it, because names_archive
 * turns away whatever still begins with "/".
 */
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

constexpr std::string_view part_word = "/part";

// A decimal number of at most five digits (max_part_count has five), taken from the front
// of `text`; 0 when there is none.
int take_number(std::string_view& text) {
  int value = 0;
  size_t digits = 0;
  // Up to six digits are read: the sixth shows that the number is too long, and value cannot
  // overflow. For "123456" the result is 0 and `text` keeps its digits.
  while (digits < text.size() && digits < 6 && text[digits] >= '0' && text[digits] <= '9')
    value = value * 10 + (text[digits++] - '0');
  if (digits == 0 || digits > 5) return 0;
  text.remove_prefix(digits);
  return value;
}

}  // namespace

bool is_part_option(std::string_view arg) {
  if (arg.size() < part_word.size() ||
      !platform::dos_equal_nocase(arg.substr(0, part_word.size()), part_word))
    return false;
  // "/part" and "/part:x" pass, so a bad value is still taken as this option; "/partial" does not.
  return arg.size() == part_word.size() || arg[part_word.size()] == ':';
}

bool part_of_option(std::string_view arg, core::Part& part) {
  if (!is_part_option(arg) || arg.size() == part_word.size()) return false;
  std::string_view rest = arg.substr(part_word.size() + 1);
  int index = take_number(rest);
  if (rest.empty() || rest.front() != '/') return false;
  rest.remove_prefix(1);
  int count = take_number(rest);
  // "/part:2/5" leaves "2/5", then "/5", then nothing, and gives {2, 5}. "0/5", "3/2" and "2/5x"
  // fail here, with `part` unchanged. A number that take_number refuses arrives as 0 and fails the
  // same tests.
  if (!rest.empty() || index < 1 || count < index || count > core::max_part_count) return false;
  part = {index, count};
  return true;
}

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
      is_help_option(arg) || is_check_option(arg) || is_part_option(arg))
    return std::string(arg);
  // A second "/" is enough by itself, so a path that does not exist is converted too; with a
  // single "/" the entry must exist.
  if (arg.find('/', 1) != std::string_view::npos || names_existing_entry(arg))
    return platform::host_path_to_dos(arg);
  return std::string(arg);
}

}  // namespace kelpo::run
