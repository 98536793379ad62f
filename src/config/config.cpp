#include "config/config.h"

#include "config/profile.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/file_ops.h"
#include "platform/process.h"
#include "core/run_end.h"
#include "core/format.h"
#include "core/messages.h"

namespace kelpo::config {

namespace {

constexpr std::string_view ini_name = "kelpo.ini";
constexpr std::string_view main_section = "KELPO";
constexpr std::string_view missing_path = "not here";  // compared exactly, case included
constexpr std::string_view missing_tmpdir = "$";
constexpr std::string_view missing_extension = "not";

// A lookup in a reading of kelpo.ini that failed answers nothing: kelpo.ini could be
// opened, and a configuration read in part (an extension lost, say, so that no archive is
// ever found) is a configuration fault, not a shorter configuration.
std::string lookup_string(core::Settings& settings, const Profile& ini, std::string_view section,
                          std::string_view key, std::string_view default_text) {
  std::optional<std::string> value = profile_string(ini, section, key, default_text);
  if (value) return *value;
  ++settings.error_count;
  return {};
}

int lookup_int(core::Settings& settings, const Profile& ini, std::string_view key,
               int default_value, int limit = profile_int_limit) {
  std::optional<int> value = profile_int(ini, main_section, key, default_value, limit);
  if (value) return *value;
  ++settings.error_count;
  return 0;
}

// A path value may be written as on the command line: one that begins with "/" is a host
// path on drive C: (/var/tmp/kelpo-work is C:\var\tmp\kelpo-work). A DOS path never begins
// with "/" in kelpo.ini, where no option can stand.
std::string lookup_path(core::Settings& settings, const Profile& ini, std::string_view section,
                        std::string_view key, std::string_view default_text) {
  std::string value = lookup_string(settings, ini, section, key, default_text);
  return value.starts_with('/') ? platform::host_path_to_dos(value) : value;
}

[[noreturn]] void fail(std::string_view text, core::ExitCode code) { core::end_run(text, code); }

// Reads slot `index` from section [Packer<index + 1>]; false when its packer key is
// missing or the reading of kelpo.ini failed, which ends the table.
bool load_packer(core::Settings& settings, const Profile& ini, int index, core::PackerSlot& slot) {
  std::string section = packer_section(index);
  int faults = settings.error_count;
  slot.packer_path = lookup_path(settings, ini, section, "packer", missing_path);
  if (slot.packer_path == missing_path || settings.error_count != faults) return false;
  slot.parms = split_parms(lookup_string(settings, ini, section, "parms", missing_path));
  slot.extension = lookup_string(settings, ini, section, "extension", missing_extension);
  slot.extensions = split_extensions(slot.extension);
  return true;
}

}  // namespace

// One reading serves every lookup of the run: opened once, the file answers each key from
// the same bytes, and a read that fails part-way fails the whole reading, not the keys
// that happen to lie behind it.
Profile read_ini(core::Settings& settings) {
  settings.ini_path = settings.prog_dir + std::string(ini_name);
  return read_profile(settings.ini_path);
}

// The drive letter is tested by setting the current drive to it and reading it back, as
// DOS reports no failure of a drive change. Any first character other than a letter a to
// z (either case) names no drive. The current drive is set back on every path.
bool tmpdir_drive_exists(const core::Settings& settings) {
  std::string letter = platform::dos_upper(settings.tmpdir.substr(0, 1));
  int drive = letter.empty() ? -1 : static_cast<unsigned char>(letter[0]) - 'A';
  int current = platform::get_current_drive();
  platform::set_current_drive(drive);
  bool exists = platform::get_current_drive() == drive;
  platform::set_current_drive(current);
  return exists;
}

bool tmpdir_names_subdirectory(const core::Settings& settings) {
  return settings.tmpdir.size() >= 4;
}

bool read_scanner(core::Settings& settings, const Profile& ini) {
  settings.scanner_path = lookup_path(settings, ini, main_section, "scanner", missing_path);
  return settings.scanner_path != missing_path;
}

void read_switches(core::Settings& settings, const Profile& ini) {
  settings.append = lookup_int(settings, ini, "append", 0);
  settings.memscan = lookup_int(settings, ini, "memscan", 1);
  settings.max_nested = lookup_int(settings, ini, "maxnested", 4096);
  settings.max_work_mb = lookup_int(settings, ini, "maxworkmb", 2048);
  // A key of this host's, whose default already lies past DOS's 16-bit values.
  settings.max_files =
      lookup_int(settings, ini, "maxfiles", core::default_max_files, core::max_files_limit);
  settings.verdict_exit = lookup_int(settings, ini, "verdictexit", 0);
}

// A host path, taken as it stands: it never goes through the DOS view, so that it names the
// very file written.
void read_report(core::Settings& settings, const Profile& ini) {
  settings.report_path = lookup_string(settings, ini, main_section, "report", "");
}

bool read_tmpdir(core::Settings& settings, const Profile& ini) {
  // Kept as written: on DOS the upper-casing lost nothing, here it would name another
  // directory than the one written, and the log a path that names nothing on the host.
  settings.tmpdir = lookup_path(settings, ini, main_section, "tmpdir", missing_tmpdir);
  return !settings.tmpdir.starts_with(missing_tmpdir);
}

void read_packer_table(core::Settings& settings, const Profile& ini) {
  // [Packer1], [Packer2], ... in order, as many as there are: the first missing section
  // ends the table, and the sections after it are not read. A lookup in a reading that
  // failed ends it too: it has been counted as a fault, and without this end such a
  // reading would give slots without end.
  settings.packers.clear();
  int index = 0;
  for (;; ++index) {
    int faults = settings.error_count;
    core::PackerSlot slot;
    if (!load_packer(settings, ini, index, slot)) break;
    settings.packers.push_back(std::move(slot));
    if (settings.error_count != faults) {
      ++index;
      break;
    }
  }
  settings.packer_count = index;
}

std::string packer_section(int index) { return "Packer" + std::to_string(index + 1); }

std::vector<std::string> split_extensions(std::string_view raw) {
  std::vector<std::string> extensions;
  size_t start = 0;
  while (start < raw.size()) {
    size_t blank = raw.find(' ', start);
    if (blank == std::string_view::npos) blank = raw.size();
    if (blank > start) extensions.emplace_back(raw.substr(start, blank - start));
    start = blank + 1;
  }
  return extensions;
}

std::vector<std::string> split_parms(std::string_view raw) {
  std::vector<std::string> parms;
  size_t start = 0;
  while (true) {
    size_t blank = raw.find(' ', start);
    if (blank == std::string_view::npos) break;
    parms.emplace_back(raw.substr(start, blank - start));
    start = blank + 1;
  }
  parms.emplace_back(raw.substr(start));
  return parms;
}

// A reading that failed, at the open or part-way, counts as a kelpo.ini that cannot be
// read: one fault, and no key is taken from it.
void load_config(core::Settings& settings) {
  Profile ini = read_ini(settings);
  if (!ini.readable) {
    ++settings.error_count;
    return;
  }
  if (!read_scanner(settings, ini)) {
    ++settings.error_count;
    return;
  }
  read_switches(settings, ini);
  read_report(settings, ini);
  if (!read_tmpdir(settings, ini)) {
    ++settings.error_count;
    return;
  }
  if (!tmpdir_drive_exists(settings))
    fail(core::with_values(core::msg_no_temp_drive, {settings.tmpdir}), core::exit_no_temp_drive);
  if (!tmpdir_names_subdirectory(settings))
    fail(core::msg_no_temp_subdir, core::exit_no_temp_subdir);
  read_packer_table(settings, ini);
  if (settings.packer_count == 0) ++settings.error_count;
}

}  // namespace kelpo::config
