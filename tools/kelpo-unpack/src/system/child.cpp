#include "system/child.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>

#include "system/stop.h"

namespace kelpo::tools::unpack {

namespace {

// A longer line is handed on in pieces of this size, so a hostile listing cannot grow memory.
constexpr std::size_t kMaxLine = 64 * 1024;

// The child while it has not been reaped: set with the run's signals blocked, so that a
// handler never misses one that exists, and cleared before it is reaped, so that a handler
// never kills a number the system may have handed on.
std::atomic<pid_t> running_child{0};

// The signals whose handlers end the run (and kill the child).
sigset_t ending_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGALRM}) sigaddset(&set, sig);
  return set;
}

void set_limit(int resource, std::uint64_t value) {
  if (value == 0) return;
  const rlimit lim{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
  ::setrlimit(resource, &lim);
}

// In the forked child: only async-signal-safe calls until exec.
[[noreturn]] void exec_child(const ChildCommand& command, char* const* argv, int out_fd,
                             pid_t parent) {
  // Its own process group, which the parent's handlers kill whole; and it dies with the
  // parent, however the parent ends.
  ::setpgid(0, 0);
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(127);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // The parent's handlers take back its run: none of them may run here.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGALRM, SIGXFSZ, SIGXCPU, SIGPIPE, SIGCHLD, SIGSEGV,
                  SIGBUS, SIGFPE, SIGILL, SIGABRT})
    std::signal(sig, SIG_DFL);
  // First, while cwd_fd still names what it named: the moves below may take its number.
  if (command.cwd_fd >= 0 && ::fchdir(command.cwd_fd) != 0) ::_exit(127);
  const int null_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (null_fd < 0 || ::dup2(null_fd, 0) < 0) ::_exit(127);
  const int stdout_fd = command.output_fd >= 0 ? command.output_fd : out_fd;
  if (::dup2(stdout_fd, 1) < 0 || ::dup2(out_fd, 2) < 0) ::_exit(127);
  // dup2 onto itself would leave close-on-exec set.
  if (command.input_fd == 3 && ::fcntl(3, F_SETFD, 0) < 0) ::_exit(127);
  if (command.input_fd >= 0 && command.input_fd != 3 && ::dup2(command.input_fd, 3) < 0) ::_exit(127);
  set_limit(RLIMIT_FSIZE, command.limits.file_size);
  set_limit(RLIMIT_CPU, command.limits.cpu_seconds);
  set_limit(RLIMIT_AS, command.limits.address_space);
  // Every other descriptor is closed on exec (all of ours are O_CLOEXEC); 3 is dup2's copy.
  ::execv(argv[0], argv);
  ::_exit(127);
}

struct Reader {
  const std::function<bool(std::string_view)>& on_line;
  std::string pending;
  bool wanted = true;

  void feed(const char* data, std::size_t len) {
    for (std::size_t i = 0; i < len && wanted; ++i) {
      if (data[i] == '\n' || pending.size() >= kMaxLine) {
        if (!pending.empty() && pending.back() == '\r') pending.pop_back();
        wanted = on_line(pending);
        pending.clear();
        if (data[i] == '\n') continue;
      }
      pending += data[i];
    }
  }
  void finish() {
    if (wanted && !pending.empty()) wanted = on_line(pending);
  }
};

int ms_until(std::chrono::steady_clock::time_point deadline, bool has_deadline) {
  if (!has_deadline) return 200;
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 200));
}

// Reads the child's output until its end, the deadline, a stop signal, on_line's "no more"
// or keep_going's.
void read_output(int fd, Reader& reader, ChildEnd& end, const std::function<bool()>& keep_going,
                 std::chrono::steady_clock::time_point deadline, bool has_deadline) {
  char buf[8192];
  for (;;) {
    if (stop_requested != 0 || !reader.wanted || (keep_going && !keep_going())) {
      end.stopped = true;
      return;
    }
    if (has_deadline && std::chrono::steady_clock::now() >= deadline) {
      end.timed_out = true;
      return;
    }
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, keep_going ? std::min(10, ms_until(deadline, has_deadline))
                                           : ms_until(deadline, has_deadline));
    if (r < 0 && errno != EINTR) return;
    if (r <= 0) continue;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      reader.finish();
      return;
    }
    reader.feed(buf, static_cast<std::size_t>(n));
  }
}

// The output has ended; the child may still run (it closed its output, or it was told to
// go): it is given until the deadline, then killed.
void reap(pid_t pid, ChildEnd& end, std::chrono::steady_clock::time_point deadline,
          bool has_deadline) {
  for (;;) {
    siginfo_t info{};
    const int r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    if (r == 0 && info.si_pid == pid) break;
    if (r < 0 && errno != EINTR) {
      running_child = 0;
      return;
    }
    if (stop_requested != 0 || (has_deadline && std::chrono::steady_clock::now() >= deadline)) {
      if (stop_requested != 0) end.stopped = true; else end.timed_out = true;
      ::kill(pid, SIGKILL);
    }
    ::usleep(1000);
  }
  running_child = 0;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) end.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
}

}  // namespace

void kill_running_child() {
  const pid_t pid = running_child;
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

ChildEnd run_child(const ChildCommand& command, const std::function<bool(std::string_view)>& on_line) {
  ChildEnd end;
  std::vector<char*> argv;
  for (const std::string& a : command.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return end;
  const sigset_t ending = ending_signals();
  sigset_t old;
  ::sigprocmask(SIG_BLOCK, &ending, &old);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(command, argv.data(), pipe_fds[1], parent);
  if (pid > 0) {
    ::setpgid(pid, pid);
    running_child = pid;
  }
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
  ::close(pipe_fds[1]);
  if (pid < 0) {
    ::close(pipe_fds[0]);
    return end;
  }
  end.started = true;
  const bool has_deadline = command.limits.wall_seconds != 0;
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::seconds(has_deadline ? command.limits.wall_seconds : 0);
  Reader reader{on_line, {}, true};
  read_output(pipe_fds[0], reader, end, command.keep_going, deadline, has_deadline);
  // Killed before its output closes, so that it ends by SIGKILL and not by a write that
  // finds no reader.
  if (end.timed_out || end.stopped) ::kill(pid, SIGKILL);
  ::close(pipe_fds[0]);
  reap(pid, end, deadline, has_deadline);
  return end;
}

}  // namespace kelpo::tools::unpack
