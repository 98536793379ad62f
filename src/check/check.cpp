/*
 * Shows the settings a run would take from its ini file, gathers warnings about them and ends with
 * an exit code that tells whether there were any. check_config drives it: one reading of the file
 * gives a Profile, the config readers fill the settings from it step by step, and the functions
 * here print those settings. One list of warnings is handed through all the steps and printed at
 * the very end, after the live test. line_warnings looks at the raw text of the file and
 * slot_warnings at the filled settings; both return their findings and print nothing. Each group
 * of settings must be read before the function that shows it is called.
 */
#include "check/check.h"

#include <cstdint>

#include "config/config.h"
#include "core/run_end.h"
#include "core/extension.h"
#include "core/format.h"
#include "core/messages.h"
#include "check/live.h"
#include "check/values.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/find.h"
#include "platform/process.h"

namespace kelpo::check {

namespace {

// The placeholders are filled in order, so the values at a call must stand in the order of the
// text. Texts with a %d go through core::with_args, which takes numbers; those with %s alone can
// go through core::with_values.
constexpr std::string_view msg_read_from = "Settings read from %s:\n\n";
constexpr std::string_view msg_unreadable = "%s cannot be read: a run ends with exit code 1";
constexpr std::string_view msg_key = "  %s = %s\n";
constexpr std::string_view msg_program = "  %s = %s  (%s)\n";
constexpr std::string_view msg_section = "[%s]\n";
constexpr std::string_view msg_found = "found";
constexpr std::string_view msg_not_found = "not found";
constexpr std::string_view msg_directory = "a directory";
constexpr std::string_view msg_warnings = "\nWarnings:\n";
constexpr std::string_view msg_live_test = "\nLive test:\n";
constexpr std::string_view msg_warning_line = "  %s\n";
constexpr std::string_view msg_warning_count = "\n%d warning(s).\n";
constexpr std::string_view msg_no_warnings = "\nNo warnings.\n";

// The exit codes are written out in these texts, not taken from the core::exit_ constants: if a
// run's code changes, its text must be changed by hand.
constexpr std::string_view warn_scanner_key = "[KELPO] has no scanner= line: a run ends with exit code 1";
constexpr std::string_view warn_tmpdir_key = "[KELPO] has no tmpdir= line (or its value begins with $): a run ends with exit code 10";
constexpr std::string_view warn_tmpdir_drive = "tmpdir %s names no drive (C: is the only one): a run ends with exit code 8";
constexpr std::string_view warn_tmpdir_short = "tmpdir %s names no subdirectory: a run ends with exit code 9";
constexpr std::string_view warn_no_packer = "[Packer1] has no packer= line: a run ends with exit code 10";
constexpr std::string_view warn_scanner_missing = "scanner %s is not found: a run ends with exit code 1";
constexpr std::string_view warn_scanner_directory = "scanner %s is a directory, no program";
constexpr std::string_view warn_packer_missing = "[%s] packer %s is not found: a run ends with exit code 2";
constexpr std::string_view warn_packer_directory = "[%s] packer %s is a directory, no program: a run ends with exit code 2";
constexpr std::string_view warn_no_dot = "[%s] extension \"%s\" has no full stop: no name matches it";
constexpr std::string_view warn_no_extension = "[%s] extension= gives no extension: the slot handles no archive";
constexpr std::string_view warn_empty_parm = "[%s] parms holds an empty parameter (two blanks in a row, or a blank at either end): the unpacker's arguments end there";
constexpr std::string_view warn_shadowed = "[%s] extension %s is never used: [%s] takes every such name first (%s)";
constexpr std::string_view warn_not_read_after_empty = "line %d is not read: the empty line above it ended section [%s]";
constexpr std::string_view warn_not_read_outside = "line %d is not read: no section header stands above it";
constexpr std::string_view warn_blank_header = "line %d \"%s\" is no section header: a header holds no blank before or after it";
constexpr std::string_view warn_trailing_blank = "line %d: the value ends in a blank, which belongs to the value";
constexpr std::string_view warn_main_header_case = "line %d \"%s\": append, memscan, maxnested, maxworkmb, maxfiles and verdictexit are read only under [KELPO] in capitals";
constexpr std::string_view warn_no_line_feed = "the last line \"%s\" has no line feed after it: it is not read";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Both loops test for empty first, so a text of blanks alone ends as an empty view. The result
// points into the given text and must not outlive it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

// The size test keeps front() and back() off an empty line. "[]" passes, as a header with an empty
// name.
bool is_header(std::string_view line) {
  return line.size() >= 2 && line.front() == '[' && line.back() == ']';
}

// A line that the reader would take for a key line if it stood in a section body.
bool looks_like_key(std::string_view line) {
  // A setting switched off with a leading semicolon thus gives no warning. The test looks at the
  // first character alone.
  return !line.starts_with(';') && line.find('=') != std::string_view::npos;
}

std::string numbered(std::string_view text, int line) {
  return core::with_args(text, {core::FormatArg(line)});
}

// How a run tests a program: the scanner as check_arguments finds it (directories
// listed), an unpacker as the unpacker check does (files only).
std::string_view program_state(std::string_view path, uint8_t mask) {
  // The result is one of the three state texts above, which callers both print and compare, so
  // rewording a text keeps the comparisons right.
  platform::DirEntry entry;
  if (path.empty()) return msg_not_found;
  // A directory is asked for first: with the scanner's mask the second search matches directories
  // too and would call one found.
  if (platform::find_first(path, entry, platform::attr_directory) == 0 &&
      entry.attribute == platform::attr_directory)
    return msg_directory;
  return platform::find_first(path, entry, mask) == 0 ? msg_found : msg_not_found;
}

// The quotes make an empty parameter visible: "a", "" and "b" are shown as "a" "" "b". Since even
// an empty one adds two quote signs, out.empty() holds for the first parameter alone.
std::string quoted_parms(const std::vector<std::string>& parms) {
  std::string out;
  for (const std::string& parm : parms) out += (out.empty() ? "\"" : " \"") + parm + "\"";
  return out;
}

// Testing out.empty() for the first word is enough because the split of the extension value gives
// no empty extension.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

// The list holds views, so a temporary such as std::to_string(...) at the call is fine: the text
// is built and written before the caller's statement ends.
void show(std::string_view text, std::initializer_list<std::string_view> values) {
  platform::console_write(core::with_values(text, values));
}

// Shows the [KELPO] settings and adds at most one warning about the scanner. The missing key is
// tested first, so that it is not reported as a program that is not found as well.
void check_scanner_and_tmpdir(const core::Settings& settings, bool has_scanner, bool has_tmpdir,
                              std::vector<std::string>& warnings) {
  std::string_view scanner = program_state(settings.scanner_path, platform::attr_directory);
  show(msg_section, {"KELPO"});
  show(msg_program, {"scanner", settings.scanner_path, scanner});
  if (!has_scanner)
    warnings.emplace_back(warn_scanner_key);
  else if (scanner == msg_not_found)
    warnings.push_back(core::with_values(warn_scanner_missing, {settings.scanner_path}));
  else if (scanner == msg_directory)
    warnings.push_back(core::with_values(warn_scanner_directory, {settings.scanner_path}));
  // These are the values the settings hold after the reading, not the texts of the ini lines.
  show(msg_key, {"tmpdir", settings.tmpdir});
  show(msg_key, {"memscan", std::to_string(settings.memscan)});
  show(msg_key, {"append", std::to_string(settings.append)});
  show(msg_key, {"maxnested", std::to_string(settings.max_nested)});
  show(msg_key, {"maxworkmb", std::to_string(settings.max_work_mb)});
  show(msg_key, {"maxfiles", std::to_string(settings.max_files)});
  show(msg_key, {"verdictexit", std::to_string(settings.verdict_exit)});
  show(msg_key, {"report", settings.report_path});
  // Each test builds on the one before: a path without a drive is not asked for its subdirectory,
  // and one that fails either is not looked at as a directory.
  if (!has_tmpdir) {
    warnings.emplace_back(warn_tmpdir_key);
  } else if (!config::tmpdir_drive_exists(settings)) {
    warnings.push_back(core::with_values(warn_tmpdir_drive, {settings.tmpdir}));
  } else if (!config::tmpdir_names_subdirectory(settings)) {
    warnings.push_back(core::with_values(warn_tmpdir_short, {settings.tmpdir}));
  } else {
    for (std::string& w : tmpdir_warnings(work_dir_of(settings.tmpdir)))
      warnings.push_back(std::move(w));
  }
}

// Shows each packer slot and warns about programs a run could not start. The slots keep the order
// of the table, which is the order slot_warnings relies on.
void check_packers(const core::Settings& settings, std::vector<std::string>& warnings) {
  for (int k = 0; k < settings.packer_count; ++k) {
    const core::PackerSlot& slot = settings.packers[static_cast<size_t>(k)];
    std::string section = config::packer_section(k);
    // Mask 0 finds files only, unlike the scanner's mask; a directory still gets its own state
    // from the first search in program_state.
    std::string_view state = program_state(slot.packer_path, 0);
    show(msg_section, {section});
    show(msg_program, {"packer", slot.packer_path, state});
    show(msg_key, {"parms", quoted_parms(slot.parms)});
    show(msg_key, {"extension", joined(slot.extensions)});
    if (state == msg_not_found)
      warnings.push_back(core::with_values(warn_packer_missing, {section, slot.packer_path}));
    if (state == msg_directory)
      warnings.push_back(core::with_values(warn_packer_directory, {section, slot.packer_path}));
  }
  // Without any slot the loop prints nothing, so this warning is the only sign of the empty table.
  if (settings.packer_count == 0) warnings.emplace_back(warn_no_packer);
}

// The live test runs once the settings are shown, with the programs that were found.
void show_live_test(const core::Settings& settings, bool has_scanner,
                    std::vector<std::string>& warnings) {
  // Looked up anew, as the functions that print the states do not keep them. A directory counts as
  // not found here, so it is not started.
  bool scanner_found =
      has_scanner && program_state(settings.scanner_path, platform::attr_directory) == msg_found;
  std::vector<bool> packer_found;
  // One flag for each element of the table, so that an index into packer_found is the slot number
  // that live_test uses.
  for (const core::PackerSlot& slot : settings.packers)
    packer_found.push_back(program_state(slot.packer_path, 0) == msg_found);
  LiveResult live = live_test(settings, scanner_found, packer_found);
  // The heading appears only if some test has a line to show; a live test that gave warnings alone
  // adds them to the common list.
  if (!live.shown.empty()) platform::console_write(msg_live_test);
  for (const std::string& line : live.shown) platform::console_write(line);
  for (std::string& w : live.warnings) warnings.push_back(std::move(w));
}

}  // namespace

std::vector<std::string> line_warnings(std::string_view text) {
  std::vector<std::string> warnings;
  std::string section;   // the last section whose header was read
  bool in_body = false;  // between a header and the first empty line after it
  int number = 0;
  size_t start = 0;
  // Only lines that end in a line feed come through the loop; what follows the last one is left
  // for the test after it.
  for (size_t end = text.find('\n'); end != std::string_view::npos;
       start = end + 1, end = text.find('\n', start)) {
    std::string_view line = text.substr(start, end - start);
    ++number;
    // The exact test comes before the trimmed one, so the second is reached only by headers with
    // blanks around them. Such a line changes neither section nor in_body: the lines below it are
    // still judged by the header before.
    if (is_header(line)) {
      section = line.substr(1, line.size() - 2);
      in_body = true;
      // The integer lookups compare the header exactly, the string lookups without case.
      if (section != "KELPO" && platform::dos_equal_nocase(section, "KELPO"))
        warnings.push_back(core::with_args(warn_main_header_case, {number, line}));
    } else if (is_header(trimmed(line))) {
      warnings.push_back(core::with_args(warn_blank_header, {number, line}));
    } else if (line.empty()) {
      // A line must hold nothing at all to close the body; one made of blanks falls through every
      // case and leaves it open.
      in_body = false;
    } else if (looks_like_key(line) && !in_body) {
      // An empty section name means that no named header has been read yet, which decides between
      // the two texts.
      warnings.push_back(section.empty() ? numbered(warn_not_read_outside, number)
                                         : core::with_args(warn_not_read_after_empty, {number, section}));
    } else if (looks_like_key(line) && is_blank(line.back())) {
      // Reached only inside a body, so a line that is not read gets that warning alone. back() is
      // valid because a key line holds at least its "=".
      warnings.push_back(numbered(warn_trailing_blank, number));
    }
  }
  // If the text ends in a line feed, start equals its size and the rest is empty, which gives no
  // warning; neither do leftover blanks.
  std::string_view rest = text.substr(start);
  if (!trimmed(rest).empty()) warnings.push_back(core::with_values(warn_no_line_feed, {rest}));
  return warnings;
}

// Judges the slots by their settings alone, without looking at the disk or starting a program.
std::vector<std::string> slot_warnings(const core::Settings& settings) {
  std::vector<std::string> warnings;
  for (int k = 0; k < settings.packer_count; ++k) {
    const core::PackerSlot& slot = settings.packers[static_cast<size_t>(k)];
    std::string section = config::packer_section(k);
    if (slot.extensions.empty()) warnings.push_back(core::with_values(warn_no_extension, {section}));
    // A value "a  b" with two blanks gives the parameters "a", "" and "b". The break keeps it to
    // one warning for a slot, however many are empty.
    for (const std::string& parm : slot.parms) {
      if (!parm.empty()) continue;
      warnings.push_back(core::with_values(warn_empty_parm, {section}));
      break;
    }
    for (const std::string& extension : slot.extensions) {
      // Such an extension is not compared with earlier slots: no name matches it, so being
      // shadowed would mean nothing.
      if (!extension.starts_with('.')) {
        warnings.push_back(core::with_values(warn_no_dot, {section, extension}));
        continue;
      }
      // A name with this extension has the earlier one too when the earlier one ends it:
      // .zip after .zip, .tar.gz after .gz.
      for (int j = 0; j < k; ++j) {
        const core::PackerSlot& earlier = settings.packers[static_cast<size_t>(j)];
        bool taken = false;
        for (const std::string& first : earlier.extensions) {
          // The extension is tested as if it were a file name. With .gz in the first slot, .tar.gz
          // in the second is reported; the other way round it is not, as a .gz name need not end
          // in .tar.gz.
          if (!core::has_extension(extension, first)) continue;
          warnings.push_back(core::with_values(
              warn_shadowed, {section, extension, config::packer_section(j), first}));
          taken = true;
          break;
        }
        // The lowest slot that takes the extension is the one named; later ones would add nothing.
        if (taken) break;
      }
    }
  }
  return warnings;
}

// Fills the given settings as it goes and finishes through core::end_run on both paths.
void check_config(core::Settings& settings) {
  std::vector<std::string> warnings;
  // The keys and the line warnings come from the one reading a run makes: the lines
  // warned about are those the keys were read from. A reading that failed part-way shows
  // nothing read from it, as a run takes nothing from it.
  config::Profile ini = config::read_ini(settings);
  if (!ini.readable) {
    warnings.push_back(core::with_values(msg_unreadable, {settings.ini_path}));
  } else {
    show(msg_read_from, {settings.ini_path});
    bool has_scanner = config::read_scanner(settings, ini);
    config::read_switches(settings, ini);
    config::read_report(settings, ini);
    bool has_tmpdir = config::read_tmpdir(settings, ini);
    check_scanner_and_tmpdir(settings, has_scanner, has_tmpdir, warnings);
    config::read_packer_table(settings, ini);
    check_packers(settings, warnings);
    // The lists are joined in this order, which is the order they are printed in; the strings can
    // be moved out because each list is a temporary of its loop.
    for (std::string& w : slot_warnings(settings)) warnings.push_back(std::move(w));
    for (std::string& w : line_warnings(ini.text)) warnings.push_back(std::move(w));
    for (std::string& w : value_warnings(ini, settings)) warnings.push_back(std::move(w));
    show_live_test(settings, has_scanner, warnings);
  }
  if (warnings.empty()) {
    // Nothing returns after this call, so the code counts on end_run not coming back; otherwise
    // the heading of the warnings would follow.
    core::end_run(msg_no_warnings, core::exit_ok);
  }
  platform::console_write(msg_warnings);
  for (const std::string& w : warnings) show(msg_warning_line, {w});
  // Any warning gives this exit code, be it from the file, the settings, the disk or the live
  // test.
  core::end_run(core::with_args(msg_warning_count, {static_cast<int>(warnings.size())}),
                core::exit_bad_arguments);
}

}  // namespace kelpo::check
