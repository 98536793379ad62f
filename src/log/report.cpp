/*
 * Turns the run's events into JSON text and appends each as one line to the file behind report_fd.
 * An event function builds an Object, which passes names and text through json_string, and hands
 * it to put, which writes the finished line. The shared state is in core::Report: a report_fd
 * below 0 means that no report is open, and put then drops the event. report_archive holds the
 * archive that later events name, so report_archive_found has to come before them. open_report
 * must run first, because it gives report_fd its value, and close_report writes the last line.
 */
#include "log/report.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "core/format.h"
#include "core/part.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/sys.h"

namespace kelpo::report {

namespace {

// The length of the UTF-8 sequence that starts `text`, or 0 when it is none (a stray
// continuation byte, an overlong form, a surrogate, beyond U+10FFFF, or cut short).
size_t utf8_length(std::string_view text) {
  // The text must not be empty, since byte(0) is read before any length check; json_string calls
  // this only while text remains.
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(0);
  // The lead byte alone fixes the length: 0xE2, for example, starts a sequence of three. 0xC0 and
  // 0xC1 could only start overlong forms and those above 0xF4 lie beyond Unicode, so they give 0,
  // as do the continuation bytes 0x80 to 0xBF.
  size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                  : lead >= 0xF0 && lead <= 0xF4                   ? 4
                                                                   : 0;
  // This comes before any further byte is read, so that a sequence cut short at the end of the
  // text is not read past its end.
  if (length == 0 || length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i)
    if ((byte(i) & 0xC0) != 0x80) return 0;
  if (length == 3 && lead == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
  if (length == 3 && lead == 0xED && byte(1) >= 0xA0) return 0;  // a surrogate
  if (length == 4 && lead == 0xF0 && byte(1) < 0x90) return 0;   // overlong
  if (length == 4 && lead == 0xF4 && byte(1) >= 0x90) return 0;  // beyond U+10FFFF
  return length;
}

std::string unicode_escape(unsigned code) {
  // Room for the backslash, the u, four hex digits and the terminating zero; a code above 0xFFFF
  // would not fit this form.
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", code);
  return buf;
}

// One JSON object, its members in the order they are added.
class Object {
 public:
  Object() = default;
  // An event's object: its kind is the first member.
  explicit Object(std::string_view event) { text("event", event); }
  Object& text(std::string_view key, std::string_view value) {
    return raw(key, json_string(value));
  }
  Object& number(std::string_view key, long value) { return raw(key, std::to_string(value)); }
  Object& null(std::string_view key) { return raw(key, "null"); }
  // The key is escaped here but the value is taken as it stands, so it must already be valid JSON.
  // The other adding methods all end here.
  Object& raw(std::string_view key, std::string_view json) {
    // A size of 1 means that only the opening brace is there, so the first member gets no comma
    // before it.
    out_ += out_.size() == 1 ? "" : ",";
    out_ += json_string(key) + ":" + std::string(json);
    return *this;
  }
  // The closing brace goes on a copy; out_ stays open, so members can still be added afterwards.
  std::string json() const { return out_ + "}"; }
  std::string line() const { return json() + "\n"; }

 private:
  std::string out_ = "{";
};

std::string host_form(std::string_view dos_path) {
  // A path that has no host form is reported as it was given, so the event keeps its path.
  std::optional<std::string> host = platform::dos_to_host(dos_path);
  return host ? *host : std::string(dos_path);
}

// A DOS path below the work directory as the host path relative to it.
std::string work_relative(const core::Job& job, std::string_view dos_path) {
  return core::host_path_below(job.tmpdir, dos_path);
}

// Setting report_fd to -1 makes every later put return at once, which is what limits the warning
// to one. It also serves a failed open, where there is nothing to close.
void give_up(const core::Settings& settings, core::Report& report) {
  if (report.report_fd >= 0) sys::close(report.report_fd);
  report.report_fd = -1;
  platform::console_write(core::with_values(msg_report_unwritable, {settings.report_path}));
}

// The whole line in one write where the host takes it so; the file is opened for appending.
void put(const core::Settings& settings, core::Report& report, const Object& object) {
  if (report.report_fd < 0) return;
  std::string line = object.line();
  std::string_view rest = line;
  // A write may take only part of the line, so the loop goes on with the rest. A call interrupted
  // by a signal is repeated; a result of 0 counts as a failure, as repeating it might never end.
  while (!rest.empty()) {
    ssize_t n = sys::write(report.report_fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return give_up(settings, report);
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

std::string local_time() {
  platform::DosDate date = platform::get_date();
  platform::DosTime time = platform::get_time();
  char buf[32];
  // Fields are padded with zeros, so five past seven gives T07:05:00. No time zone is written.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", date.year, date.month, date.day,
                time.hour, time.minute, time.second);
  return buf;
}

std::string string_array(const std::vector<std::string>& items) {
  std::string out = "[";
  // The size is read before the item is appended, so only the first item goes without a comma; an
  // empty list gives [].
  for (const std::string& item : items) out += (out.size() == 1 ? "" : ",") + json_string(item);
  return out + "]";
}

std::string packer_table(const core::Settings& settings) {
  std::string out = "[";
  for (const core::PackerSlot& slot : settings.packers)
    out += (out.size() == 1 ? "" : ",") + Object()
                                              .text("packer", host_form(slot.packer_path))
                                              .raw("parms", string_array(slot.parms))
                                              .raw("extensions", string_array(slot.extensions))
                                              .json();
  return out + "]";
}

std::string arguments(const core::Settings& settings) {
  std::vector<std::string> args;
  // Entry 0 is left out. An argument that starts with a slash, such as /list, is kept as it is,
  // and any other is treated as a path and put in host form.
  for (size_t i = 1; i < settings.args.size(); ++i)
    args.push_back(settings.args[i].starts_with('/') ? settings.args[i]
                                                      : host_form(settings.args[i]));
  return string_array(args);
}

}  // namespace

std::string json_string(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    unsigned char c = static_cast<unsigned char>(text[0]);
    size_t length = utf8_length(text);
    if (length == 0) {
      out += unicode_escape(0xDC00 + c);
      length = 1;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      out += unicode_escape(c);
    } else {
      // A sequence of several bytes is copied whole, so its later bytes are never tested one by
      // one.
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out + "\"";
}

std::string_view own_meaning(int errorlevel) {
  // 0x100 and 0x200 lie above the 0 to 255 of an ordinary exit status. For other codes the empty
  // result makes report_unpack_failed write a null meaning.
  switch (errorlevel) {
    case -1: return "not_started";
    case 0x100: return "interrupted";
    case 0x200: return "ended_by_signal";
    default: return {};
  }
}

void open_report(const core::Settings& settings, core::Report& report) {
  report.report_fd = -1;
  // With no path set there is no report and no warning: report_fd stays -1 and the events come to
  // nothing.
  if (settings.report_path.empty()) return;
  // Every line goes to the file's end, also when the run writes it anew.
  int flags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | (settings.append ? 0 : O_TRUNC);
  // O_CLOEXEC in the flags keeps the descriptor out of the programs that the run starts.
  report.report_fd = sys::open(settings.report_path.c_str(), flags, 0644);
  if (report.report_fd < 0) return give_up(settings, report);
  put(settings, report, Object("run_start")
              .text("version", KELPO_VERSION)
              .text("time", local_time())
              .raw("arguments", arguments(settings))
              .text("scanner", host_form(settings.scanner_path))
              .text("tmpdir", host_form(settings.tmpdir))
              .number("append", settings.append)
              .number("memscan", settings.memscan)
              .number("maxnested", settings.max_nested)
              .number("maxworkmb", settings.max_work_mb)
              .number("maxfiles", settings.max_files)
              .number("verdictexit", settings.verdict_exit)
              .number("all", settings.opt_all)
              .raw("packers", packer_table(settings)));
}

void report_archive_found(const core::Settings& settings, core::Report& report,
                          const core::Job& job) {
  // With no report open, report_archive is left unchanged, as nothing will be written that names
  // it.
  if (report.report_fd < 0) return;
  report.report_archive = host_form(job.archive_path);
  put(settings, report, Object("archive_found").text("archive", report.report_archive));
}

void report_archive_unpacked(const core::Settings& settings, core::Report& report) {
  put(settings, report, Object("archive_unpacked").text("archive", report.report_archive));
}

void report_unpack_failed(const core::Settings& settings, core::Report& report,
                          const core::Job& job, std::string_view nested, int errorlevel) {
  if (report.report_fd < 0) return;
  Object o("unable_to_unpack");
  o.text("archive", report.report_archive);
  if (!nested.empty()) o.text("nested", work_relative(job, nested));
  o.number("errorlevel", errorlevel);
  const core::ChildNotes& notes = job.last_notes;
  // The unpacker's own meaning wins whenever its notes carry a reason, even if that meaning is
  // empty, which then gives null. With cleared notes and errorlevel -1, as unpack_single sets
  // them, the line says not_started and has a null reason.
  std::string_view meaning = notes.has_reason ? std::string_view(notes.meaning) : own_meaning(errorlevel);
  if (meaning.empty())
    o.null("meaning");
  else
    o.text("meaning", meaning);
  if (notes.has_reason)
    o.text("reason", notes.reason);
  else
    o.null("reason");
  put(settings, report, o);
}

void report_budget_spent(const core::Settings& settings, core::Report& report,
                         const core::Job& job, std::string_view nested, std::string_view budget) {
  put(settings, report, Object("budget_spent")
              .text("archive", report.report_archive)
              .text("nested", work_relative(job, nested))
              .text("budget", budget));
}

void report_alert(const core::Settings& settings, core::Report& report, const core::Job& job) {
  if (report.report_fd < 0) return;
  // An alert without findings still gets its line, with member and signature null; the loop below
  // then has nothing to do.
  if (job.last_notes.findings.empty())
    put(settings, report,
        Object("alert").text("archive", report.report_archive).null("member").null("signature"));
  for (const core::Finding& finding : job.last_notes.findings)
    put(settings, report, Object("alert")
                .text("archive", report.report_archive)
                .text("member", finding.member)
                .text("signature", finding.signature));
}

void report_search_failed(const core::Settings& settings, core::Report& report,
                          std::string_view directory) {
  put(settings, report, Object("unable_to_search").text("directory", host_form(directory)));
}

void close_report(const core::Settings& settings, core::Report& report, std::string_view verdict,
                  std::string_view message,
                  int exit_code, int runtime_seconds) {
  if (report.report_fd < 0) return;
  Object o("run_end");
  o.number("archives_found", report.archives_found)
      .number("archives_scanned", report.archives_scanned)
      .number("not_all_unpacked", report.not_all_unpacked)
      .text("verdict", verdict);
  // The message member is left out altogether when empty, unlike meaning and reason, which are
  // written as null.
  if (!message.empty()) o.text("message", message);
  o.number("exit_code", exit_code).number("runtime_seconds", runtime_seconds);
  put(settings, report, o);
  // The put above may have failed and closed the file already, hence the second test of report_fd.
  // The result of close counts because some write errors show up only there; give_up is not used,
  // as it would close the descriptor again.
  if (report.report_fd >= 0 && sys::close(report.report_fd) != 0) {
    report.report_fd = -1;
    platform::console_write(core::with_values(msg_report_unwritable, {settings.report_path}));
  }
  report.report_fd = -1;
}

}  // namespace kelpo::report
