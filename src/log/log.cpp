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

void set_log_path(core::RunState& rs) { rs.file_path = rs.prog_dir + std::string(log_name); }

// Copies a text file to the screen piece by piece, each piece as a value. False when a
// read failed, so that the file's end was not reached.
bool show_file(platform::TextFile* file) {
  std::string piece;
  while (platform::text_gets(file, piece, show_piece)) platform::console_write(piece);
  return platform::text_close(file) == 0;
}

// A log whose writes failed (a full disk, an I/O error) holds only part of the run's lines:
// from here on it is treated as a log that could not be opened, and shown from what was kept.
void close_log_file(core::RunState& rs) {
  int result = platform::text_close(rs.log_file);
  rs.log_file = nullptr;
  if (result == 0 || rs.log_in_memory) return;
  rs.log_in_memory = true;
  platform::console_write(core::with_values(msg_log_unwritable, {rs.file_path}));
}

// This run's lines are kept apart from kelpo.log as well, so that they can still be shown
// when the file cannot be written or cannot be read back. They go to the spool on disk,
// and their first 64 KiB (a run of a few hundred archives whole) to memory besides, in case
// the spool cannot be read back either; from the first text the spool cannot take on, the
// rest goes to memory whole. So a long run's memory does not grow with its lines.
constexpr size_t memory_copy = 64 * 1024;

void keep_for_display(core::RunState& rs, std::string_view text) {
  if (!rs.log_spool_failed && platform::spool_append(rs.log_spool.get(), text)) {
    if (rs.log_memory.size() + text.size() <= memory_copy) rs.log_memory.append(text);
    return;
  }
  if (!rs.log_spool_failed) rs.log_memory.clear();
  rs.log_spool_failed = true;
  rs.log_memory.append(text);
}

// Shows this run's lines as they were kept.
void show_kept(core::RunState& rs) {
  bool shown = platform::spool_show(rs.log_spool.get());
  if (rs.log_spool_failed || !shown) platform::console_write(rs.log_memory);
}

void drop_kept(core::RunState& rs) {
  rs.log_spool.reset();
  rs.log_spool_failed = false;
  rs.log_memory.clear();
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

void log_reason_of_last(core::RunState& rs) {
  if (rs.last_notes.has_reason)
    log_write(rs, core::with_values(log_reason, {one_line(rs.last_notes.reason)}));
}

}  // namespace

void log_write(core::RunState& rs, std::string_view text) {
  if (rs.log_file) platform::text_write(rs.log_file, text);
  keep_for_display(rs, text);
}

void open_log(core::RunState& rs) {
  set_log_path(rs);
  drop_kept(rs);
  rs.log_spool.reset(platform::spool_open());
  rs.log_file = platform::text_open(rs.file_path, rs.append ? "a" : "w");
  // A killed run leaves every line it has logged.
  platform::text_flush_lines(rs.log_file);
  rs.log_in_memory = rs.log_file == nullptr;
  if (rs.log_in_memory)
    platform::console_write(core::with_values(msg_log_unwritable, {rs.file_path}));

  // The date and the time of day are two readings, as on DOS.
  platform::DosDate date = platform::get_date();
  log_write(rs, log_header_start);
  log_write(rs, core::with_args(log_header_date, {date.day, date.month, date.year}));
  platform::DosTime time = platform::get_time();
  log_write(rs, core::with_args(log_header_time, {time.hour, time.minute}));
  log_write(rs, core::with_values(log_banner, {core::banner()}));
}

void close_log(core::RunState& rs) {
  log_write(rs, core::with_args(log_archives_found, {rs.archives_found}));
  log_write(rs, core::with_args(log_archives_scanned, {rs.archives_scanned}));
  log_write(rs, core::with_args(log_runtime, {rs.run_minutes, rs.run_seconds}));
  log_write(rs, rs.virus_found ? log_verdict_virus : log_verdict_clean);
  close_log_file(rs);
}

void show_log(core::RunState& rs) {
  set_log_path(rs);
  if (rs.log_in_memory) {
    platform::clear_screen();
    // An appending run would have added its lines to the file as it stands.
    if (rs.append)
      if (platform::TextFile* old = platform::text_open(rs.file_path, "r")) show_file(old);
    show_kept(rs);
    drop_kept(rs);
    return;
  }
  platform::TextFile* file = platform::text_open(rs.file_path, "r");
  platform::clear_screen();
  if (!file || !show_file(file)) {
    platform::console_write(core::with_values(msg_log_unreadable, {rs.file_path}));
    show_kept(rs);
  }
  drop_kept(rs);
}

void log_archive_unpacked(core::RunState& rs, std::string_view archive) {
  if (rs.opt_list) log_write(rs, core::with_args(log_unpacked, {archive}));
  report::report_archive_unpacked(rs);
}

void log_unpack_failed(core::RunState& rs, std::string_view archive, int errorlevel) {
  log_write(rs, core::with_args(log_unpack_error, {archive, errorlevel}));
  log_reason_of_last(rs);
  report::report_unpack_failed(rs, {}, errorlevel);
}

void log_nested_unpack_failed(core::RunState& rs, std::string_view archive,
                              std::string_view nested_name, std::string_view nested_path,
                              int errorlevel) {
  log_write(rs, core::with_args(log_nested_unpack_error, {archive, nested_name, errorlevel}));
  log_reason_of_last(rs);
  report::report_unpack_failed(rs, nested_path, errorlevel);
}

void log_budget_spent(core::RunState& rs, std::string_view archive, std::string_view nested_name,
                      std::string_view nested_path, int errorlevel, std::string_view budget) {
  log_write(rs, core::with_args(log_nested_unpack_error, {archive, nested_name, errorlevel}));
  report::report_budget_spent(rs, nested_path, budget);
}

void log_search_failed(core::RunState& rs, std::string_view directory) {
  log_write(rs, core::with_args(log_search_error, {directory}));
  report::report_search_failed(rs, directory);
}

void log_virus_alert(core::RunState& rs, std::string_view archive) {
  log_write(rs, core::with_args(log_virus, {archive}));
  for (const core::Finding& finding : rs.last_notes.findings)
    log_write(rs, core::with_values(log_finding, {dos_relative(finding.member),
                                                  one_line(finding.signature)}));
  report::report_alert(rs);
}

void log_fatal_and_close(core::RunState& rs, std::string_view text) {
  // No file holds the lines of a log kept in memory, and a run that ends here does not show
  // its log: they go to the screen, so that no alert of this run is lost. The fatal text
  // itself reaches the screen from its caller, and so is not kept for display.
  if (rs.log_file) platform::text_write(rs.log_file, text);
  close_log_file(rs);
  if (rs.log_in_memory) show_kept(rs);
  drop_kept(rs);
}

}  // namespace kelpo::log
