#include "engine_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char** environ;

namespace kelpo::clamav {

namespace {

using Clock = std::chrono::steady_clock;

// Output past this is dropped; the engine keeps running and its verdict counts.
constexpr size_t output_limit = 16 * 1024 * 1024;

volatile sig_atomic_t interrupt_signal = 0;

void note_interrupt(int signal) { interrupt_signal = signal; }

// The child gets both ends of the pipe as stdout and stderr, stdin from `in_fd` or
// /dev/null, and SIGINT and SIGQUIT at their defaults.
int spawn(pid_t* pid, const std::vector<std::string>& argv, int in_fd, int out_fd) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, in_fd, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 2);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGQUIT);
  sigaddset(&defaults, SIGPIPE);
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // The host's posix_spawn reports a failed exec of the child in its result.
  int rc = ::posix_spawn(pid, argv[0].c_str(), &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

// Reads what the pipe holds now; false at its end (every writer gone).
bool drain(int fd, std::string& output) {
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n > 0) {
      size_t room = output_limit - std::min(output_limit, output.size());
      output.append(buf, std::min(room, static_cast<size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    return errno == EINTR || errno == EAGAIN;
  }
}

void set_end(EngineRun& run, int status) {
  if (WIFEXITED(status)) {
    run.end = EngineRun::End::exited;
    run.code = WEXITSTATUS(status);
  } else {
    run.end = EngineRun::End::signalled;
    run.code = WTERMSIG(status);
  }
}

// A pidfd tells of the child's end in the same poll as its output; where the host has none,
// the poll wakes often to ask.
int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

int poll_wait_ms(bool have_pidfd, bool limited, Clock::time_point deadline) {
  int wait = have_pidfd ? -1 : 100;
  if (!limited) return wait;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  int left_ms = static_cast<int>(std::max<long long>(0, left.count()));
  return wait < 0 ? left_ms : std::min(wait, left_ms);
}

// Collects the output until the child ends or the deadline passes; the child may close
// its output early, or leave it open to a program of its own, so its end is what counts.
void wait_for_child(pid_t pid, int out_fd, int timeout_seconds, EngineRun& run) {
  bool limited = timeout_seconds > 0;
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  int pidfd = open_pidfd(pid);
  bool open = true;
  while (true) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      if (open) drain(out_fd, run.output);
      set_end(run, status);
      break;
    }
    if (limited && Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      run.end = EngineRun::End::timed_out;
      run.code = timeout_seconds;
      break;
    }
    pollfd fds[2] = {{open ? out_fd : -1, POLLIN, 0}, {pidfd, POLLIN, 0}};
    int ready = ::poll(fds, 2, poll_wait_ms(pidfd >= 0, limited, deadline));
    if (ready > 0 && open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)))
      open = drain(out_fd, run.output);
  }
  if (pidfd >= 0) ::close(pidfd);
}

}  // namespace

InterruptNote::InterruptNote() {
  interrupt_signal = 0;
  struct sigaction note {};
  note.sa_handler = note_interrupt;
  sigemptyset(&note.sa_mask);
  sigaction(SIGINT, &note, &old_int_);
  sigaction(SIGQUIT, &note, &old_quit_);
}

InterruptNote::~InterruptNote() {
  sigaction(SIGINT, &old_int_, nullptr);
  sigaction(SIGQUIT, &old_quit_, nullptr);
}

int InterruptNote::signal() const { return interrupt_signal; }

EngineRun run_engine(const std::vector<std::string>& argv, int timeout_seconds, int input) {
  EngineRun run;
  int fds[2];
  if (argv.empty() || ::pipe2(fds, O_CLOEXEC) != 0) {
    run.code = argv.empty() ? ENOENT : errno;
    return run;
  }
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  InterruptNote note;
  pid_t pid = 0;
  int rc = spawn(&pid, argv, input, fds[1]);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    run.code = rc;
    return run;
  }
  wait_for_child(pid, fds[0], timeout_seconds, run);
  ::close(fds[0]);
  if (note.signal() != 0) {
    run.end = EngineRun::End::interrupted;
    run.code = note.signal();
  }
  return run;
}

}  // namespace kelpo::clamav
