#include "log/log.h"

#include "platform/clock.h"
#include "platform/console.h"
#include "platform/spool.h"
#include "platform/text_file.h"
#include "core/format.h"
#include "core/messages.h"
#include "log/report.h"
#include "platform/dos_path.h"

namespace kelpo::log {

namespace {

constexpr std::string_view log_name = "kelpo.log";
constexpr size_t show_piece = 79;  // the display reads the file in pieces of 79 characters

void set_log_path(const core::Settings& settings, core::Report& report) {
  report.log_path = settings.prog_dir + std::string(log_name);
}

// Copies a text file to the screen piece by piece, each piece as a value. False when a
// read failed, so that the file's end was not reached.
bool show_file(platform::TextFile* file) {
  std::string piece;
  while (platform::text_gets(file, piece, show_piece)) platform::console_write(piece);
  return platform::text_close(file) == 0;
}

// A log whose writes failed (a full disk, an I/O error) holds only part of the run's lines:
// from here on it is treated as a log that could not be opened, and shown from what was kept.
void close_log_file(core::Report& report) {
  int result = platform::text_close(report.log_file);
  report.log_file = nullptr;
  if (result == 0 || report.log_in_memory) return;
  report.log_in_memory = true;
  platform::console_write(core::with_values(msg_log_unwritable, {report.log_path}));
}

// This run's lines are kept apart from kelpo.log as well, so that they can still be shown
// when the file cannot be written or cannot be read back. They go to the spool on disk,
// and their first 64 KiB (a run of a few hundred archives whole) to memory besides, in case
// the spool cannot be read back either; from the first text the spool cannot take on, the
// rest goes to memory whole. So a long run's memory does not grow with its lines.
constexpr size_t memory_copy = 64 * 1024;

void keep_for_display(core::Report& report, std::string_view text) {
  if (!report.log_spool_failed && platform::spool_append(report.log_spool.get(), text)) {
    if (report.log_memory.size() + text.size() <= memory_copy) report.log_memory.append(text);
    return;
  }
  if (!report.log_spool_failed) report.log_memory.clear();
  report.log_spool_failed = true;
  report.log_memory.append(text);
}

// Shows this run's lines as they were kept.
void show_kept(core::Report& report) {
  bool shown = platform::spool_show(report.log_spool.get());
  if (report.log_spool_failed || !shown) platform::console_write(report.log_memory);
}

void drop_kept(core::Report& report) {
  report.log_spool.reset();
  report.log_spool_failed = false;
  report.log_memory.clear();
}

// A text of a child on one log line: control bytes as names show them (platform/dos_path.h),
// the private-use character U+F000 + byte, so that no line break or escape sequence of a
// member name or a signature reaches the log or the screen.
std::string one_line(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    out += byte < 0x20 || byte == 0x7F ? platform::host_name_to_dos(std::string_view(&c, 1))
                                       : std::string(1, c);
  }
  return out;
}

// A path relative to the work directory, as the scanner gave it, in DOS form.
std::string dos_relative(std::string_view host_path) {
  std::string out;
  while (!host_path.empty()) {
    size_t cut = host_path.find('/');
    std::string_view name = host_path.substr(0, cut);
    if (!name.empty()) out += (out.empty() ? "" : "\\") + platform::host_name_to_dos(name);
    if (cut == std::string_view::npos) break;
    host_path.remove_prefix(cut + 1);
  }
  return out;
}

void log_reason_of_last(core::Report& report, const core::Job& job) {
  if (job.last_notes.has_reason)
    log_write(report, core::with_values(log_reason, {one_line(job.last_notes.reason)}));
}

}  // namespace

void log_write(core::Report& report, std::string_view text) {
  if (report.log_file) platform::text_write(report.log_file, text);
  keep_for_display(report, text);
}

void open_log(const core::Settings& settings, core::Report& report) {
  set_log_path(settings, report);
  drop_kept(report);
  report.log_spool.reset(platform::spool_open());
  report.log_file = platform::text_open(report.log_path, settings.append ? "a" : "w");
  // A killed run leaves every line it has logged.
  platform::text_flush_lines(report.log_file);
  report.log_in_memory = report.log_file == nullptr;
  if (report.log_in_memory)
    platform::console_write(core::with_values(msg_log_unwritable, {report.log_path}));

  // The date and the time of day are two readings, as on DOS.
  platform::DosDate date = platform::get_date();
  log_write(report, log_header_start);
  log_write(report, core::with_args(log_header_date, {date.day, date.month, date.year}));
  platform::DosTime time = platform::get_time();
  log_write(report, core::with_args(log_header_time, {time.hour, time.minute}));
  log_write(report, core::with_values(log_banner, {core::banner()}));
}

void close_log(core::Report& report) {
  log_write(report, core::with_args(log_archives_found, {report.archives_found}));
  log_write(report, core::with_args(log_archives_scanned, {report.archives_scanned}));
  log_write(report, core::with_args(log_runtime, {report.run_minutes, report.run_seconds}));
  log_write(report, report.virus_found ? log_verdict_virus : log_verdict_clean);
  close_log_file(report);
}

void show_log(const core::Settings& settings, core::Report& report) {
  set_log_path(settings, report);
  if (report.log_in_memory) {
    platform::clear_screen();
    // An appending run would have added its lines to the file as it stands.
    if (settings.append)
      if (platform::TextFile* old = platform::text_open(report.log_path, "r")) show_file(old);
    show_kept(report);
    drop_kept(report);
    return;
  }
  platform::TextFile* file = platform::text_open(report.log_path, "r");
  platform::clear_screen();
  if (!file || !show_file(file)) {
    platform::console_write(core::with_values(msg_log_unreadable, {report.log_path}));
    show_kept(report);
  }
  drop_kept(report);
}

void log_archive_unpacked(const core::Settings& settings, core::Report& report,
                          std::string_view archive) {
  if (settings.opt_list) log_write(report, core::with_args(log_unpacked, {archive}));
  report::report_archive_unpacked(settings, report);
}

void log_unpack_failed(const core::Settings& settings, core::Report& report, const core::Job& job,
                       std::string_view archive, int errorlevel) {
  log_write(report, core::with_args(log_unpack_error, {archive, errorlevel}));
  log_reason_of_last(report, job);
  report::report_unpack_failed(settings, report, job, {}, errorlevel);
}

void log_nested_unpack_failed(const core::Settings& settings, core::Report& report,
                              const core::Job& job, std::string_view archive,
                              std::string_view nested_name, std::string_view nested_path,
                              int errorlevel) {
  log_write(report, core::with_args(log_nested_unpack_error, {archive, nested_name, errorlevel}));
  log_reason_of_last(report, job);
  report::report_unpack_failed(settings, report, job, nested_path, errorlevel);
}

void log_budget_spent(const core::Settings& settings, core::Report& report, const core::Job& job,
                      std::string_view archive, std::string_view nested_name,
                      std::string_view nested_path, int errorlevel, std::string_view budget) {
  log_write(report, core::with_args(log_nested_unpack_error, {archive, nested_name, errorlevel}));
  report::report_budget_spent(settings, report, job, nested_path, budget);
}

void log_search_failed(const core::Settings& settings, core::Report& report,
                       std::string_view directory) {
  log_write(report, core::with_args(log_search_error, {directory}));
  report::report_search_failed(settings, report, directory);
}

void log_virus_alert(const core::Settings& settings, core::Report& report, const core::Job& job,
                     std::string_view archive) {
  log_write(report, core::with_args(log_virus, {archive}));
  for (const core::Finding& finding : job.last_notes.findings)
    log_write(report, core::with_values(log_finding, {dos_relative(finding.member),
                                                  one_line(finding.signature)}));
  report::report_alert(settings, report, job);
}

void log_fatal_and_close(core::Report& report, std::string_view text) {
  // No file holds the lines of a log kept in memory, and a run that ends here does not show
  // its log: they go to the screen, so that no alert of this run is lost. The fatal text
  // itself reaches the screen from its caller, and so is not kept for display.
  if (report.log_file) platform::text_write(report.log_file, text);
  close_log_file(report);
  if (report.log_in_memory) show_kept(report);
  drop_kept(report);
}

}  // namespace kelpo::log
