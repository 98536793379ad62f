#include "check/values.h"

#include <array>
#include <string_view>

#include "config/config.h"
#include "core/format.h"
#include "platform/dos_path.h"
#include "platform/lock.h"

namespace kelpo::check {

namespace {

constexpr std::string_view warn_key_taken =
    "line %d \"%s\" is read as %s: a key line is any line that begins with the key, and the first "
    "one counts";
constexpr std::string_view warn_no_equals = "line %d \"%s\" has no \"=\": %s keeps its default";
constexpr std::string_view warn_last_equals =
    "line %d: the value is the text after the last \"=\": %s is read as \"%s\"";
constexpr std::string_view warn_number =
    "line %d: %s is read as %d: a number is the digits that begin the value (\"%s\"), at most "
    "%d";
constexpr std::string_view warn_number_case =
    "line %d \"%s\" is not read: %s is read only when written in lower case";
constexpr std::string_view warn_comment =
    "line %d: a \";\" after a value begins no comment: %s is read as \"%s\"";
constexpr std::string_view warn_leading_blank =
    "line %d: the value begins with a blank, which belongs to the value: %s is read as \"%s\"";

constexpr std::string_view warn_tmpdir_cannot_create =
    "tmpdir %s cannot be made (a directory above it is missing, or this user may not write there): "
    "a run ends with exit code 7";
constexpr std::string_view warn_tmpdir_not_private =
    "tmpdir %s is not private (it or a directory above it belongs to another user or is writable "
    "by others, as /tmp itself is): a run ends with exit code 7";
constexpr std::string_view warn_tmpdir_not_empty =
    "tmpdir %s is not empty, and no run of KELPO left it so: a run ends with exit code 7";
constexpr std::string_view warn_tmpdir_in_use =
    "tmpdir %s is in use by a running KELPO: a run started now ends with exit code 7";

constexpr std::string_view main_section = "KELPO";
// The keys a run looks up, as config.cpp reads them: strings without regard to case,
// integers exactly.
constexpr std::array<std::string_view, 3> main_string_keys = {"scanner", "tmpdir", "report"};
// The integer keys of [KELPO], each with the largest value the reader takes.
struct IntKey {
  std::string_view name;
  int limit;
};
constexpr std::array<IntKey, 6> main_int_keys = {{{"append", config::profile_int_limit},
                                                  {"memscan", config::profile_int_limit},
                                                  {"maxnested", config::profile_int_limit},
                                                  {"maxworkmb", config::profile_int_limit},
                                                  {"maxfiles", core::max_files_limit},
                                                  {"verdictexit", config::profile_int_limit}}};
constexpr std::array<std::string_view, 3> packer_keys = {"packer", "parms", "extension"};
// Path values, in which a blank at the start makes another path.
constexpr std::array<std::string_view, 4> path_keys = {"scanner", "tmpdir", "packer", "report"};

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_path_key(std::string_view key) {
  for (std::string_view k : path_keys)
    if (k == key) return true;
  return false;
}

// The name a line gives: its text before the first "=", blanks after it dropped.
std::string_view line_key(std::string_view line) {
  std::string_view name = line.substr(0, line.find('='));
  while (!name.empty() && is_blank(name.back())) name.remove_suffix(1);
  return name;
}

std::string_view value_of(std::string_view line) { return line.substr(line.rfind('=') + 1); }

bool plain_number(std::string_view value, int limit) {
  if (value.empty() || value.size() > 10) return false;
  for (char c : value)
    if (c < '0' || c > '9') return false;
  return std::stoll(std::string(value)) <= limit;
}

// A ";" at the start of the value or after a blank: meant as a comment, read as the value.
bool holds_comment(std::string_view value) {
  for (size_t i = 0; i < value.size(); ++i)
    if (value[i] == ';' && (i == 0 || is_blank(value[i - 1]))) return true;
  return false;
}

// The warnings about the line that the lookup of `key` takes, common to both kinds: a line
// of another name, a line without "=", a value after a later "=".
bool line_read_as_key(const config::ProfileLine& found, std::string_view key, bool nocase,
                      std::vector<std::string>& out) {
  std::string_view line = found.line;
  if (line.find('=') == std::string_view::npos) {
    out.push_back(core::with_args(warn_no_equals, {found.number, line, key}));
    return false;
  }
  std::string_view name = line_key(line);
  bool same = nocase ? platform::dos_equal_nocase(name, key) : name == key;
  if (!same) out.push_back(core::with_args(warn_key_taken, {found.number, line, key}));
  if (line.find('=') != line.rfind('='))
    out.push_back(core::with_args(warn_last_equals, {found.number, key, value_of(line)}));
  return true;
}

void string_key_warnings(const config::Profile& ini, std::string_view section, std::string_view key,
                         std::vector<std::string>& out) {
  std::optional<config::ProfileLine> found = config::profile_line(ini, section, key, true);
  if (!found || !line_read_as_key(*found, key, true, out)) return;
  std::string_view value = value_of(found->line);
  if (holds_comment(value))
    out.push_back(core::with_args(warn_comment, {found->number, key, value}));
  if (is_path_key(key) && !value.empty() && is_blank(value.front()))
    out.push_back(core::with_args(warn_leading_blank, {found->number, key, value}));
}

void int_key_warnings(const config::Profile& ini, const IntKey& int_key,
                      std::vector<std::string>& out) {
  std::string_view key = int_key.name;
  std::optional<config::ProfileLine> found = config::profile_line(ini, main_section, key, false);
  std::optional<config::ProfileLine> any_case = config::profile_line(ini, main_section, key, true);
  // The integer lookup compares the key exactly: VerdictExit=1 is passed over.
  if (any_case && (!found || found->number != any_case->number) && !any_case->line.starts_with(key))
    out.push_back(core::with_args(warn_number_case, {any_case->number, any_case->line, key}));
  if (!found || !line_read_as_key(*found, key, false, out)) return;
  std::string_view value = value_of(found->line);
  if (value.empty() || plain_number(value, int_key.limit)) return;
  int read = config::profile_int(ini, main_section, key, 0, int_key.limit).value_or(0);
  out.push_back(core::with_args(warn_number, {found->number, key, read, value, int_key.limit}));
}

}  // namespace

std::vector<std::string> value_warnings(const config::Profile& ini,
                                        const core::Settings& settings) {
  std::vector<std::string> out;
  if (!ini.readable) return out;
  for (std::string_view key : main_string_keys) string_key_warnings(ini, main_section, key, out);
  for (const IntKey& key : main_int_keys) int_key_warnings(ini, key, out);
  for (int k = 0; k < settings.packer_count; ++k) {
    std::string section = config::packer_section(k);
    for (std::string_view key : packer_keys) string_key_warnings(ini, section, key, out);
  }
  return out;
}

std::string work_dir_of(const std::string& tmpdir) {
  std::string work_dir = tmpdir;
  if (work_dir.ends_with('\\')) work_dir.pop_back();
  return work_dir;
}

std::vector<std::string> tmpdir_warnings(const std::string& work_dir) {
  platform::WorkDir probe;
  switch (platform::take_work_dir(work_dir, probe, false)) {
    case platform::WorkDirStatus::cannot_create:
      return {core::with_values(warn_tmpdir_cannot_create, {work_dir})};
    case platform::WorkDirStatus::not_private:
      return {core::with_values(warn_tmpdir_not_private, {work_dir})};
    case platform::WorkDirStatus::ready:
      break;
  }
  // A directory that a run would make is no concern; one that exists is taken as a run
  // takes it: held by no live run, and empty unless a killed run of KELPO left it.
  if (probe.fd < 0) return {};
  if (platform::lock_directory(probe.fd) == platform::DirLock::busy)
    return {core::with_values(warn_tmpdir_in_use, {work_dir})};
  if (!platform::work_dir_empty(probe) && !platform::work_dir_marked(probe))
    return {core::with_values(warn_tmpdir_not_empty, {work_dir})};
  return {};
}

}  // namespace kelpo::check
