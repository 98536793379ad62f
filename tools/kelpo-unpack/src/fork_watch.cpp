#include "fork_watch.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "dest/dest.h"
#include "dest/journal.h"
#include "report.h"
#include "run_limits.h"
#include "system/stop.h"

namespace kelpo::tools::unpack {

namespace {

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
void take_back(Watch& w) { remove_journalled(w.journal.fd(), w.dest_fd, w.started_sec); }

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

}  // namespace

// The reading process's journal, and the take-back of a supervisor: a fork per run, which the
// common path spares.
int run_watched_by_fork(const Options& options) {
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

}  // namespace kelpo::tools::unpack
