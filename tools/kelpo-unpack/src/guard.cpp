#include "guard.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <string>

#include "dest/dest.h"
#include "dest/journal.h"
#include "fork_watch.h"
#include "report.h"
#include "run_limits.h"
#include "system/child.h"
#include "system/reason_note.h"

namespace kelpo::tools::unpack {

namespace {

// What the guard's handlers need, set before they are installed and never changed after: they
// run at any instruction of the run and use nothing else.
struct Guard {
  int journal_fd = -1;
  int dest_fd = -1;
  std::int64_t started_sec = 0;
  std::string limit_line;  // written as it stands
  std::string crash_line;  // the signal's number follows it
  // The same for KELPO's notes channel (reason_note.h), as whole records.
  std::string limit_note;
  std::string crash_note_start;
};

// Never destroyed: a handler may still run while the program's exit destroys its objects.
Guard& guard = *new Guard;
// The handlers' own stack: a crash may come from a stack that is used up.
alignas(16) char handler_stack[256 * 1024];

void write_raw(const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(STDERR_FILENO, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Everything below is async-signal-safe.
void take_back_at_once() {
  kill_running_child();
  remove_journalled(guard.journal_fd, guard.dest_fd, guard.started_sec);
}

void on_guarded_stop(int sig) {
  take_back_at_once();
  ::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

void on_time_limit(int) {
  take_back_at_once();
  write_raw(guard.limit_line.data(), guard.limit_line.size());
  write_reason(guard.limit_note);
  ::_exit(static_cast<int>(ExitCode::limit));
}

void on_crash(int sig) {
  take_back_at_once();
  char number[16];
  std::size_t n = sizeof number;
  number[--n] = '\n';
  for (unsigned v = static_cast<unsigned>(sig); n > 0;) {
    number[--n] = static_cast<char>('0' + v % 10);
    v /= 10;
    if (v == 0) break;
  }
  write_raw(guard.crash_line.data(), guard.crash_line.size());
  write_raw(number + n, sizeof number - n);
  // The record's line is the same without its line feed; its field ends in a NUL instead.
  number[sizeof number - 1] = '\0';
  write_reason(guard.crash_note_start);
  write_reason(std::string_view(number + n, sizeof number - n));
  ::_exit(static_cast<int>(ExitCode::damaged));
}

void install(void (*handler)(int), std::initializer_list<int> sigs) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sa.sa_flags = SA_ONSTACK;
  // No handler runs inside another: the first to come ends the run.
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
    sigaddset(&sa.sa_mask, sig);
  for (int sig : sigs) ::sigaction(sig, &sa, nullptr);
}

// Sets up the handlers that end this very process on time, on a stop signal or on a crash of
// a reader, each taking back what the run made from the journal first. False when the
// journal or the handlers' stack cannot be had: then a supervising process does it.
bool set_up_guard(const Options& options, Journal& journal) {
  if (!journal.create() || !journal.attach()) {
    journal.close();
    return false;
  }
  stack_t st{};
  st.ss_sp = handler_stack;
  st.ss_size = sizeof handler_stack;
  if (::sigaltstack(&st, nullptr) != 0) {
    journal.close();
    return false;
  }
  guard.journal_fd = journal.fd();
  guard.started_sec = static_cast<std::int64_t>(std::time(nullptr)) - 1;
  guard.dest_fd = ::open(options.dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const std::string limit_text = max_seconds_failure(options.limits).message;
  const std::string crash_text =
      "damaged archive " + options.archive + ": its reader ended by signal ";
  guard.limit_line = "kelpo-unpack: " + limit_text + "\n";
  guard.crash_line = "kelpo-unpack: " + crash_text;
  guard.limit_note = reason_record(ExitCode::limit, limit_text);
  // The record without its last field's end: the number and a NUL follow.
  guard.crash_note_start = reason_record(ExitCode::damaged, crash_text);
  guard.crash_note_start.pop_back();
  // Every handler is in place before the first entry can be made; the stop signals' last.
  install(on_crash, {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT});
  install(on_time_limit, {SIGALRM});
  install(on_guarded_stop, {SIGINT, SIGTERM, SIGHUP});
  const std::uint64_t seconds = options.limits.max_seconds;
  if (seconds != 0) ::alarm(seconds > UINT_MAX ? UINT_MAX : static_cast<unsigned>(seconds));
  return true;
}

}  // namespace

int run_guarded(const Options& options) {
  Journal journal;
  if (!set_up_guard(options, journal)) return run_watched_by_fork(options);
  return unpack_and_report(options, &journal);
}

}  // namespace kelpo::tools::unpack
