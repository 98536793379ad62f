#include "guard.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>

#include "dest/dest.h"
#include "dest/journal.h"
#include "run_limits.h"
#include "system/child.h"
#include "system/reason_note.h"
#include "system/stop.h"
#include "unpack.h"

namespace kelpo::tools::unpack {

namespace {

void say(const std::string& line) {
  std::fputs("kelpo-unpack: ", stderr);
  std::fputs(line.c_str(), stderr);
  std::fputc('\n', stderr);
}

// The failure line on standard error, and for KELPO on its notes channel.
void say_failure(ExitCode code, const std::string& line) {
  say(line);
  note_reason(code, line);
}

// Ends as the caller's Control-C would have ended us, so KELPO sees how the run ended.
[[noreturn]] void end_by_signal(int sig) {
  std::fflush(stderr);
  std::signal(sig, SIG_DFL);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
  std::raise(sig);
  std::_Exit(128 + sig);
}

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

// The unpacking itself, in whichever process reads the archive.
int unpack_and_report(const Options& options, Journal* journal) {
  prepare_reader();
  const Outcome out = unpack(options, journal);
  for (const std::string& note : out.notes) say(note);
  if (out.stop_signal != 0) end_by_signal(out.stop_signal);
  if (!out.message.empty()) say(out.message);
  if (out.code != ExitCode::unpacked && !out.message.empty()) note_reason(out.code, out.message);
  return static_cast<int>(out.code);
}

void on_stop_signal(int sig) { stop_requested = sig; }
void on_child(int) {}

bool is_stop_signal(int sig) { return sig == SIGINT || sig == SIGTERM || sig == SIGHUP; }

struct Watch {
  const Options& options;
  Journal& journal;
  pid_t child = -1;
  int dest_fd = -1;
  std::int64_t started_sec = 0;
};

void kill_child(Watch& w) {
  // The child leads its own process group, which holds the outside extractor too.
  ::kill(-w.child, SIGKILL);
  ::kill(w.child, SIGKILL);
  int status = 0;
  while (::waitpid(w.child, &status, 0) < 0 && errno == EINTR) {
  }
}

// Removes what the child created, as the child's own take-back would have done.
void take_back(Watch& w) {
  if (w.dest_fd < 0 || w.journal.fd() < 0) return;
  Dest dest;
  dest.path = w.options.dest;
  dest.fd = w.dest_fd;
  dest.started_sec = w.started_sec;
  dest.created = Journal::read_back(w.journal.fd());
  remove_created(dest);
}

timespec until_next_look(const Watch& w, std::time_t deadline) {
  if (w.options.limits.max_seconds == 0) return {1, 0};
  const std::time_t now = std::time(nullptr);
  return {now >= deadline ? 0 : (deadline - now < 1 ? deadline - now : 1), 0};
}

int watch_child(Watch& w, const sigset_t& signals) {
  const std::uint64_t max_seconds = w.options.limits.max_seconds;
  const std::time_t deadline = std::time(nullptr) + static_cast<std::time_t>(max_seconds);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(w.child, &status, WNOHANG);
    if (r == w.child) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      const int sig = WTERMSIG(status);
      take_back(w);
      if (is_stop_signal(sig)) end_by_signal(sig);
      say_failure(ExitCode::damaged, "damaged archive " + w.options.archive +
                                         ": its reader ended by signal " + std::to_string(sig));
      return static_cast<int>(ExitCode::damaged);
    }
    if (max_seconds != 0 && std::time(nullptr) >= deadline) {
      kill_child(w);
      take_back(w);
      say_failure(ExitCode::limit, max_seconds_failure(w.options.limits).message);
      return static_cast<int>(ExitCode::limit);
    }
    const timespec wait = until_next_look(w, deadline);
    const int sig = ::sigtimedwait(&signals, nullptr, &wait);
    if (is_stop_signal(sig)) {
      kill_child(w);
      take_back(w);
      end_by_signal(sig);
    }
  }
}

void catch_signals(void (*handler)(int), std::initializer_list<int> sigs) {
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  for (int sig : sigs) ::sigaction(sig, &sa, nullptr);
}

// The reading process's journal, and the take-back of a supervisor, for when no guard could
// be set up in this process: a fork per run, which the common path spares.
int supervise_by_fork(const Options& options) {
  Journal journal;
  journal.create();
  Watch w{options, journal};
  w.started_sec = static_cast<std::int64_t>(std::time(nullptr)) - 1;
  w.dest_fd = ::open(options.dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);

  sigset_t signals, old;
  sigemptyset(&signals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) sigaddset(&signals, sig);
  ::sigprocmask(SIG_BLOCK, &signals, &old);
  // A handler (not SIG_IGN) keeps SIGCHLD pending for sigtimedwait.
  catch_signals(on_child, {SIGCHLD});
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  w.child = ::fork();
  if (w.child == 0) {
    // The child dies with its supervisor, and leaves the caller's process group so that the
    // supervisor alone answers the terminal's signals.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) std::_Exit(static_cast<int>(ExitCode::limit));
    ::setpgid(0, 0);
    catch_signals(on_stop_signal, {SIGINT, SIGTERM, SIGHUP});
    std::signal(SIGCHLD, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    if (w.dest_fd >= 0) ::close(w.dest_fd);
    const bool attached = journal.attach();
    const int code = unpack_and_report(options, attached ? &journal : nullptr);
    std::fflush(nullptr);
    std::_Exit(code);
  }
  if (w.child < 0) {
    // No child to be had: read in this process, which still answers the stop signals.
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    catch_signals(on_stop_signal, {SIGINT, SIGTERM, SIGHUP});
    return unpack_and_report(options, nullptr);
  }
  ::setpgid(w.child, w.child);
  const int code = watch_child(w, signals);
  if (w.dest_fd >= 0) ::close(w.dest_fd);
  journal.close();
  return code;
}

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
  if (!set_up_guard(options, journal)) return supervise_by_fork(options);
  return unpack_and_report(options, &journal);
}

}  // namespace kelpo::tools::unpack
