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
#include "platform/stop.h"
#include "platform/work_dir.h"
#include "run/check.h"
#include "run/check_values.h"
#include "run/checks.h"
#include "core/format.h"
#include "core/messages.h"
#include "run/options.h"
#include "core/run_state.h"
#include "core/scanner_codes.h"
#include "core/stop.h"
#include "run/runtime.h"
#include "scan/remove.h"
#include "unpack/search.h"
#include "unpack/single.h"

namespace kelpo::run {

namespace {

[[noreturn]] void fail(std::string_view text, core::ExitCode code) {
  platform::console_write(text);
  platform::terminate(code);
}

void write_banner() {
  platform::clear_screen();
  platform::console_write(core::banner());
  platform::console_write("\n");
}

// Argument 0 is the executable's real path, so kelpo.ini and its companions are found
// beside the binary; the cut keeps the last backslash.
void take_arguments(core::RunState& rs, int argc, char** argv) {
  rs.args.assign(argv, argv + argc);
  rs.args[0] = platform::program_path();
  const std::string& prog = rs.args[0];
  size_t cut = prog.rfind('\\');
  rs.prog_dir = cut == std::string::npos ? prog.substr(0, 1) : prog.substr(0, cut + 1);
}

// Every test is applied to every argument, in order; a host path becomes a DOS path first,
// so no later rule takes it for an option.
void scan_options(core::RunState& rs) {
  for (size_t i = 1; i < rs.args.size(); ++i) {
    std::string& arg = rs.args[i];
    arg = argument_in_dos_form(arg);
    if (is_all_option(arg)) rs.opt_all = 1;
    if (is_list_option(arg)) rs.opt_list = 1;
    if (is_check_option(arg)) rs.opt_check = 1;
    // The last /part wins, as the last archive argument does.
    if (is_part_option(arg)) rs.part_bad = part_of_option(arg, rs.part) ? 0 : 1;
    if (is_help_option(arg)) {
      show_help(rs);
      platform::terminate(core::exit_ok);
    }
    if (names_archive(arg)) rs.archive_arg = i;
  }
}

// The exact file must exist: a path without its extension fails here even though the
// child could be started from it.
void check_unpackers(const core::RunState& rs) {
  for (int slot = 0; slot < rs.packer_count; ++slot) {
    const std::string& path = rs.packers[slot].packer_path;
    platform::DirEntry entry;
    if (platform::find_first(path, entry, 0) != 0)
      fail(core::with_values(core::msg_unpacker_missing, {path}), core::exit_unpacker_missing);
  }
}

void scan_memory(core::RunState& rs) {
  if (!rs.memscan) return;
  platform::console_write(core::msg_memscan_start);
  rs.last_errorlevel = platform::run_child(
      rs.scanner_path, {{"*.*"}, {"/noboot"}, {"/nofile"}, {"/silent"}});
  switch (rs.last_errorlevel) {
    case core::memscan_corrupted: fail(core::msg_scanner_corrupted, core::exit_scanner_corrupted);
    case core::memscan_virus: fail(core::msg_virus_in_memory, core::exit_virus_in_memory);
    case core::memscan_no_memory: fail(core::msg_no_memory, core::exit_no_memory);
    default:
      core::stop_if_requested(rs);
      platform::console_write(core::msg_searching);
  }
}

// Two runs with the same tmpdir would empty each other's work directory. The first to
// hold it keeps it until it ends; the other ends here before it has touched anything, even
// when it made the directory itself a moment before the winner took it. A directory that
// cannot be held (a file system without locks) is used as on DOS, without a hold.
void hold_work_dir(const core::RunState& rs, const std::string& work_dir) {
  if (platform::lock_directory(rs.work.fd) == platform::DirLock::busy)
    fail(core::with_values(core::msg_temp_dir_in_use, {work_dir}), core::exit_no_temp_dir);
}

// A private work directory that carries KELPO's mark and that no live run holds was left by
// a run that was killed (or by a machine that stopped): without this, its files would end
// every later run with "not empty" until somebody removed them by hand. They are removed
// as the run removes its own, from the directory's descriptor, and the run goes on with
// the directory as one it made, which it removes at its end.
void take_over_left_work_dir(core::RunState& rs, const std::string& work_dir) {
  if (!platform::work_dir_empty(rs.work)) {
    scan::remove_work_files(rs);
    if (!platform::work_dir_empty(rs.work))
      fail(core::with_values(core::msg_temp_dir_not_empty, {work_dir}), core::exit_no_temp_dir);
    platform::console_write(core::with_values(core::msg_temp_dir_emptied, {work_dir}));
  }
  rs.work.made = true;
}

// The run empties the work directory, so it must be KELPO's own (platform/work_dir.h): made
// by the run, or an existing private directory that is empty. On this host a tmpdir such
// as C:\TMP would otherwise lose other people's files, and one that somebody else made or
// can write to could be swapped for a link while it is emptied. The hold comes before the
// emptiness test: the work directory of a busy run is not empty.
void make_work_dir(core::RunState& rs, const std::string& work_dir) {
  switch (platform::take_work_dir(work_dir, rs.work)) {
    case platform::WorkDirStatus::ready: break;
    case platform::WorkDirStatus::cannot_create:
      fail(core::with_values(core::msg_no_temp_dir, {work_dir}), core::exit_no_temp_dir);
    case platform::WorkDirStatus::not_private:
      fail(core::with_values(core::msg_temp_dir_not_private, {work_dir}), core::exit_no_temp_dir);
  }
  hold_work_dir(rs, work_dir);
  if (!rs.work.made && platform::work_dir_marked(rs.work)) {
    take_over_left_work_dir(rs, work_dir);
    return;
  }
  if (!rs.work.made && !platform::work_dir_empty(rs.work))
    fail(core::with_values(core::msg_temp_dir_not_empty, {work_dir}), core::exit_no_temp_dir);
}

// A single archive on the command line replaces the search: no directory is searched.
// Otherwise each directory is walked once per configured slot, named as it was written:
// the DOS upper-casing would search a sibling that differs only in case (tree and TREE)
// and log paths that name nothing on the host.
void process_archives(core::RunState& rs) {
  if (rs.archive_arg != 0) {
    unpack::unpack_single(rs, rs.args[rs.archive_arg]);
    scan::remove_work_files(rs);
    return;
  }
  for (size_t i = 1; i < rs.args.size(); ++i) {
    if (rs.args[i].starts_with('/')) continue;
    for (rs.packer_index = 0; rs.packer_index < rs.packer_count; ++rs.packer_index) {
      unpack::search_archives(rs, rs.args[i]);
    }
  }
}

// A normal end exits 0 whatever the verdict, which batch files rely on. With verdictexit
// set, a script may tell the verdict by the code instead of reading the log: viruses
// first, then archives that were not wholly unpacked.
core::ExitCode normal_exit_code(const core::RunState& rs) {
  if (rs.verdict_exit == 0) return core::exit_ok;
  if (rs.virus_found) return core::exit_viruses_found;
  if (rs.not_all_unpacked) return core::exit_not_all_unpacked;
  return core::exit_ok;
}

void measure_runtime(core::RunState& rs) {
  Runtime runtime = runtime_between(rs.start_time, rs.end_time);
  rs.run_minutes = runtime.minutes;
  rs.run_seconds = runtime.seconds;
}

// The report's last line for a run that ended early: its text without the blank lines
// around it, and the runtime so far.
void close_report_stopped(core::RunState& rs, const core::RunStop& stop) {
  std::string_view text = stop.text;
  while (!text.empty() && (text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  Runtime runtime = runtime_between(rs.start_time, platform::get_time());
  report::close_report(rs, "none", text, stop.code, runtime.minutes * 60 + runtime.seconds);
}

// The end of a run on a result that leaves archives unscanned (core/stop.h): the work
// files are removed, the text goes to the log, which is closed without a summary, and to
// the screen. A work directory that the run made goes too: left behind, it would be taken
// by a later run of another user, which could write nothing into it.
[[noreturn]] void end_stopped_run(core::RunState& rs, const core::RunStop& stop) {
  scan::remove_work_files(rs);
  platform::remove_work_dir(rs.work);
  close_report_stopped(rs, stop);
  log::log_fatal_and_close(rs, stop.text);
  platform::console_write(stop.text);
  platform::terminate(stop.code);
}

[[noreturn]] void run(int argc, char** argv) {
  core::RunState& rs = core::run_state();
  platform::catch_stop_signals();
  platform::ignore_broken_pipe();
  // The run sets no other disposition from here on.
  platform::note_child_signal_defaults();
  write_banner();
  take_arguments(rs, argc, argv);
  scan_options(rs);
  if (rs.opt_check) check_config(rs);
  config::load_config(rs);
  check_unpackers(rs);
  check_arguments(rs);
  scan_memory(rs);
  core::stop_if_requested(rs);

  std::string work_dir = work_dir_of(rs.tmpdir);
  make_work_dir(rs, work_dir);
  log::open_log(rs);
  report::open_report(rs);
  rs.start_time = platform::get_time();
  core::stop_if_requested(rs);
  process_archives(rs);
  core::stop_if_requested(rs);
  rs.end_time = platform::get_time();
  measure_runtime(rs);
  // Succeeds only when the run made the work directory and nothing was left behind; then
  // the clean-up below has nothing to do, and is skipped. One that existed before the run
  // is emptied and left as it was found.
  bool removed = platform::remove_work_dir(rs.work) == 0;
  log::close_log(rs);
  report::close_report(rs, rs.virus_found ? "viruses" : "clean", {}, normal_exit_code(rs),
                       rs.run_minutes * 60 + rs.run_seconds);
  log::show_log(rs);
  if (!removed) {
    scan::remove_work_files(rs);
    platform::remove_work_dir(rs.work);
  }
  platform::terminate(normal_exit_code(rs));
}

}  // namespace

void run_kelpo(int argc, char** argv) {
  core::RunStop stop{};
  try {
    run(argc, argv);
  } catch (const core::RunStop& caught) {
    stop = caught;
  }
  // Carried out once the handler has ended, so that the exception object is freed before
  // the run ends: ended inside the handler, the run leaves it allocated.
  end_stopped_run(core::run_state(), stop);
}

}  // namespace kelpo::run
