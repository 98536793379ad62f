#include "run/driver.h"

#include <string>
#include <vector>

#include "config/config.h"
#include "log/log.h"
#include "log/report.h"
#include "platform/child.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/find.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/work_dir.h"
#include "check/check.h"
#include "check/values.h"
#include "run/arguments.h"
#include "core/format.h"
#include "core/messages.h"
#include "run/options.h"
#include "core/job.h"
#include "core/report.h"
#include "core/settings.h"
#include "core/scanner_codes.h"
#include "core/run_end.h"
#include "run/runtime.h"
#include "job/remove.h"
#include "job/search.h"
#include "job/single.h"

namespace kelpo::run {

namespace {

[[noreturn]] void fail(std::string_view text, core::ExitCode code) { core::end_run(text, code); }

// Empties the work directory outside any archive's job: what a killed run left there, and
// what is left at the end of a run.
void empty_work_dir(std::string_view tmpdir, const platform::WorkDir& work) {
  core::Job job(tmpdir, work);
  job::remove_work_files(job);
}

void write_banner() {
  platform::clear_screen();
  platform::console_write(core::banner());
  platform::console_write("\n");
}

// Argument 0 is the executable's real path, so kelpo.ini and its companions are found
// beside the binary; the cut keeps the last backslash.
void take_arguments(core::Settings& settings, int argc, char** argv) {
  settings.args.assign(argv, argv + argc);
  settings.args[0] = platform::program_path();
  const std::string& prog = settings.args[0];
  size_t cut = prog.rfind('\\');
  settings.prog_dir = cut == std::string::npos ? prog.substr(0, 1) : prog.substr(0, cut + 1);
}

// Every test is applied to every argument, in order; a host path becomes a DOS path first,
// so no later rule takes it for an option.
void scan_options(core::Settings& settings) {
  for (size_t i = 1; i < settings.args.size(); ++i) {
    std::string& arg = settings.args[i];
    arg = argument_in_dos_form(arg);
    if (is_all_option(arg)) settings.opt_all = 1;
    if (is_list_option(arg)) settings.opt_list = 1;
    if (is_check_option(arg)) settings.opt_check = 1;
    // The last /part wins, as the last archive argument does.
    if (is_part_option(arg)) settings.part_bad = part_of_option(arg, settings.part) ? 0 : 1;
    if (is_help_option(arg)) {
      show_help(settings);
      core::end_run({}, core::exit_ok);
    }
    if (names_archive(arg)) settings.archive_arg = i;
  }
}

// The exact file must exist: a path without its extension fails here even though the
// child could be started from it.
void check_unpackers(const core::Settings& settings) {
  for (int slot = 0; slot < settings.packer_count; ++slot) {
    const std::string& path = settings.packers[slot].packer_path;
    platform::DirEntry entry;
    if (platform::find_first(path, entry, 0) != 0)
      fail(core::with_values(core::msg_unpacker_missing, {path}), core::exit_unpacker_missing);
  }
}

void scan_memory(const core::Settings& settings) {
  if (!settings.memscan) return;
  platform::console_write(core::msg_memscan_start);
  int level = platform::run_child(
      settings.scanner_path, {{"*.*"}, {"/noboot"}, {"/nofile"}, {"/silent"}});
  switch (level) {
    case core::memscan_corrupted: fail(core::msg_scanner_corrupted, core::exit_scanner_corrupted);
    case core::memscan_virus: fail(core::msg_virus_in_memory, core::exit_virus_in_memory);
    case core::memscan_no_memory: fail(core::msg_no_memory, core::exit_no_memory);
    default:
      core::stop_if_requested();
      platform::console_write(core::msg_searching);
  }
}

// Two runs with the same tmpdir would empty each other's work directory. The first to
// hold it keeps it until it ends; the other ends here before it has touched anything, even
// when it made the directory itself a moment before the winner took it. A directory that
// cannot be held (a file system without locks) is used as on DOS, without a hold.
void hold_work_dir(const platform::WorkDir& work, const std::string& work_dir) {
  if (platform::lock_directory(work.fd) == platform::DirLock::busy)
    fail(core::with_values(core::msg_temp_dir_in_use, {work_dir}), core::exit_no_temp_dir);
}

// A private work directory that carries KELPO's mark and that no live run holds was left by
// a run that was killed (or by a machine that stopped): without this, its files would end
// every later run with "not empty" until somebody removed them by hand. They are removed
// as the run removes its own, from the directory's descriptor, and the run goes on with
// the directory as one it made, which it removes at its end.
void take_over_left_work_dir(const core::Settings& settings, platform::WorkDir& work,
                             const std::string& work_dir) {
  if (!platform::work_dir_empty(work)) {
    empty_work_dir(settings.tmpdir, work);
    if (!platform::work_dir_empty(work))
      fail(core::with_values(core::msg_temp_dir_not_empty, {work_dir}), core::exit_no_temp_dir);
    platform::console_write(core::with_values(core::msg_temp_dir_emptied, {work_dir}));
  }
  work.made = true;
}

// The run empties the work directory, so it must be KELPO's own (platform/work_dir.h): made
// by the run, or an existing private directory that is empty. On this host a tmpdir such
// as C:\TMP would otherwise lose other people's files, and one that somebody else made or
// can write to could be swapped for a link while it is emptied. The hold comes before the
// emptiness test: the work directory of a busy run is not empty.
void make_work_dir(const core::Settings& settings, platform::WorkDir& work,
                   const std::string& work_dir) {
  switch (platform::take_work_dir(work_dir, work)) {
    case platform::WorkDirStatus::ready: break;
    case platform::WorkDirStatus::cannot_create:
      fail(core::with_values(core::msg_no_temp_dir, {work_dir}), core::exit_no_temp_dir);
    case platform::WorkDirStatus::not_private:
      fail(core::with_values(core::msg_temp_dir_not_private, {work_dir}), core::exit_no_temp_dir);
  }
  hold_work_dir(work, work_dir);
  if (!work.made && platform::work_dir_marked(work)) {
    take_over_left_work_dir(settings, work, work_dir);
    return;
  }
  if (!work.made && !platform::work_dir_empty(work))
    fail(core::with_values(core::msg_temp_dir_not_empty, {work_dir}), core::exit_no_temp_dir);
}

// A single archive on the command line replaces the search: no directory is searched.
// Otherwise each directory is walked once per configured slot, named as it was written:
// the DOS upper-casing would search a sibling that differs only in case (tree and TREE)
// and log paths that name nothing on the host.
void process_archives(const core::Settings& settings, core::Report& report,
                      const platform::WorkDir& work) {
  if (settings.archive_arg != 0) {
    job::unpack_single(settings, report, work, settings.args[settings.archive_arg]);
    empty_work_dir(settings.tmpdir, work);
    return;
  }
  for (size_t i = 1; i < settings.args.size(); ++i) {
    if (settings.args[i].starts_with('/')) continue;
    for (int slot = 0; slot < settings.packer_count; ++slot)
      job::search_archives(settings, report, work, slot, settings.args[i]);
  }
}

// A normal end exits 0 whatever the verdict, which batch files rely on. With verdictexit
// set, a script may tell the verdict by the code instead of reading the log: viruses
// first, then archives that were not wholly unpacked.
core::ExitCode normal_exit_code(const core::Settings& settings, const core::Report& report) {
  if (settings.verdict_exit == 0) return core::exit_ok;
  if (report.virus_found) return core::exit_viruses_found;
  if (report.not_all_unpacked) return core::exit_not_all_unpacked;
  return core::exit_ok;
}

void measure_runtime(core::Report& report) {
  Runtime runtime = runtime_between(report.start_time, report.end_time);
  report.run_minutes = runtime.minutes;
  report.run_seconds = runtime.seconds;
}

// The report's last line for a run that ended early: its text without the blank lines
// around it, and the runtime so far.
void close_report_stopped(const core::Settings& settings, core::Report& report,
                          const core::RunEnd& stop) {
  std::string_view text = stop.text;
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  Runtime runtime = runtime_between(report.start_time, platform::get_time());
  report::close_report(settings, report, "none", text, stop.code,
                       runtime.minutes * 60 + runtime.seconds);
}

// The end of a run raised as a RunEnd (core/run_end.h). Before the log is open, nothing of the
// run is in the work directory yet: the text goes to the screen alone. Once it is open, the
// work files are removed, the text goes to the log, which is closed without a summary, and
// to the screen. A work directory that the run made goes too: left behind, it would be
// taken by a later run of another user, which could write nothing into it.
[[noreturn]] void end_stopped_run(const core::Settings& settings, core::Report& report,
                                  platform::WorkDir& work, const core::RunEnd& stop) {
  if (report.log_file == nullptr && !report.log_in_memory) {
    platform::console_write(stop.text);
    platform::terminate(stop.code);
  }
  empty_work_dir(settings.tmpdir, work);
  platform::remove_work_dir(work);
  close_report_stopped(settings, report, stop);
  log::log_fatal_and_close(report, stop.text);
  platform::console_write(stop.text);
  platform::terminate(stop.code);
}

// Everything the run is told, read once: the arguments, then kelpo.ini. Neither is changed
// once this has returned.
void load_settings(core::Settings& settings, int argc, char** argv) {
  take_arguments(settings, argc, argv);
  scan_options(settings);
  if (settings.opt_check) check::check_config(settings);
  config::load_config(settings);
  check_unpackers(settings);
  check_arguments(settings);
}

// The run proper, to its normal end: its exit code. Every other end is raised.
core::ExitCode run(const core::Settings& settings, core::Report& report,
                   platform::WorkDir& work) {
  scan_memory(settings);
  core::stop_if_requested();

  std::string work_dir = check::work_dir_of(settings.tmpdir);
  make_work_dir(settings, work, work_dir);
  log::open_log(settings, report);
  report::open_report(settings, report);
  report.start_time = platform::get_time();
  core::stop_if_requested();
  process_archives(settings, report, work);
  core::stop_if_requested();
  report.end_time = platform::get_time();
  measure_runtime(report);
  // Succeeds only when the run made the work directory and nothing was left behind; then
  // the clean-up below has nothing to do, and is skipped. One that existed before the run
  // is emptied and left as it was found.
  bool removed = platform::remove_work_dir(work) == 0;
  log::close_log(report);
  report::close_report(settings, report, report.virus_found ? "viruses" : "clean", {},
                       normal_exit_code(settings, report),
                       report.run_minutes * 60 + report.run_seconds);
  log::show_log(settings, report);
  if (!removed) {
    empty_work_dir(settings.tmpdir, work);
    platform::remove_work_dir(work);
  }
  return normal_exit_code(settings, report);
}

}  // namespace

void run_kelpo(int argc, char** argv) {
  // The run's state, handed down from here. Of static duration so that the end of the
  // process (std::exit, in platform::terminate) destroys it, closing the work directory's
  // descriptors as any run's end does.
  static core::Settings settings;
  static core::Report report;
  static platform::WorkDir work;
  static core::RunEnd end;
  core::ExitCode code = core::exit_ok;
  bool ended = false;
  try {
    platform::catch_stop_signals();
    platform::ignore_broken_pipe();
    // The run sets no other disposition from here on.
    platform::note_child_signal_defaults();
    write_banner();
    load_settings(settings, argc, argv);
    code = run(settings, report, work);
  } catch (const core::RunEnd& caught) {
    end = caught;
    ended = true;
  }
  // Carried out once the handler has ended, so that the exception object is freed before
  // the run ends: ended inside the handler, the run leaves it allocated.
  if (!ended) platform::terminate(code);
  end_stopped_run(settings, report, work, end);
}

}  // namespace kelpo::run
