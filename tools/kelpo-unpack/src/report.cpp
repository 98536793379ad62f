#include "report.h"

#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "system/reason_note.h"
#include "unpack.h"

namespace kelpo::tools::unpack {

namespace {

void say(const std::string& line) {
  std::fputs("kelpo-unpack: ", stderr);
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace

void say_failure(ExitCode code, const std::string& line) {
  say(line);
  note_reason(code, line);
}

void end_by_signal(int sig) {
  std::fflush(stderr);
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(sig);
  std::_Exit(128 + sig);
}

namespace {

// Set in the reading process only: what the supervisor wrote before the fork the reader has
// to copy page by page, so the supervisor keeps its part small.
void prepare_reader() {
  // No time of a member is restored, so the zone is of no use: a fixed one spares the C
  // library a look at /etc/localtime for every member whose DOS time libarchive converts.
  ::setenv("TZ", "UTC0", 1);
  // libarchive hands member names over in the locale's charset: without a UTF-8 one, names
  // from UTF-16 (7z) or UTF-8 (zip) headers that are not ASCII cannot be had at all.
  std::setlocale(LC_CTYPE, "C.UTF-8");
}

}  // namespace

int unpack_and_report(const Options& options, Journal* journal) {
  prepare_reader();
  const Outcome out = unpack(options, journal);
  for (const std::string& note : out.notes) say(note);
  if (out.stop_signal != 0) end_by_signal(out.stop_signal);
  if (!out.message.empty()) say(out.message);
  if (out.code != ExitCode::unpacked && !out.message.empty()) note_reason(out.code, out.message);
  return static_cast<int>(out.code);
}

}  // namespace kelpo::tools::unpack
