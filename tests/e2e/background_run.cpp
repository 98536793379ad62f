/*
 * Starts the program under test in a process group of its own, so that a test can send it signals
 * and feed it through FIFOs while it runs. The constructor forks and keeps the read ends of two
 * non-blocking pipes; wait() empties them until the child is reaped, then turns its status into a
 * RunResult. The flag reaped_ links the methods: while it is false, the destructor still has a
 * group to kill and a child to collect. The free functions open FIFOs without blocking and poll
 * for conditions.
 */
#include "e2e/background_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kelpo::test {

namespace {

using Clock = std::chrono::steady_clock;

// Reads what a descriptor holds now, without waiting; false at its end.
bool drain(int fd, std::string& into) {
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    // EAGAIN means the pipe is empty but a writer still holds it; a read of 0 bytes, or another
    // error, gives false.
    return n < 0 && (errno == EAGAIN || errno == EINTR);
  }
}

}  // namespace

BackgroundRun::BackgroundRun(const Sandbox& sb, const std::vector<std::string>& args,
                             const RunOptions& options) {
  int out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the original pipe ends out of the new program; the copies that dup2 puts
  // on 1 and 2 don't inherit the flag.
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe");
  std::string exe = sb.program(options);
  std::string cwd = options.cwd_rel.empty() ? sb.root() : sb.host(options.cwd_rel);
  std::vector<std::string> env_text = run_environment(options);
  // These pointers refer into env_text, which must stay alive and unchanged until execve; argv
  // depends on argv_text in the same way.
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text{exe};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork");
  if (pid_ == 0) {
    // KELPO starts as from a terminal, whatever the test runner left ignored or blocked
    // (a background job of a shell ignores SIGINT).
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setpgid(0, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    if (::chdir(cwd.c_str()) != 0) _exit(127);
    ::execve(exe.c_str(), argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the test runner, which exit
    // would run and flush a second time.
    _exit(127);
  }
  // The group exists before any signal is sent to it, whichever process runs first.
  ::setpgid(pid_, pid_);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  out_ = out_pipe[0];
  err_ = err_pipe[0];
  ::fcntl(out_, F_SETFL, O_NONBLOCK);
  ::fcntl(err_, F_SETFL, O_NONBLOCK);
}

BackgroundRun::~BackgroundRun() {
  if (!reaped_) {
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

void BackgroundRun::signal(int sig) const {
  if (!reaped_) ::kill(pid_, sig);
}

// Unlike signal(), this still reaches group members that outlive the reaped child.
void BackgroundRun::signal_group(int sig) const { ::kill(-pid_, sig); }

RunResult BackgroundRun::wait(int timeout_seconds) {
  RunResult result;
  auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  int status = 0;
  while (!reaped_) {
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    ::poll(fds, 2, 50);  // a slice, so that KELPO's end is seen though an orphan holds a pipe
    drain(out_, result.out);
    drain(err_, result.err);
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      reaped_ = true;
    } else if (Clock::now() > deadline) {
      result.timed_out = true;
      ::kill(-pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      reaped_ = true;
    }
  }
  // Picks up what was written between the last drain and the child's end.
  drain(out_, result.out);
  drain(err_, result.err);
  // A signal is reported as a shell does: SIGKILL, 9, gives 137.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
  return result;
}

void make_fifo(const std::string& host_path) {
  if (::mkfifo(host_path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + host_path);
}

int open_fifo_writer(const std::string& host_path, int timeout_seconds) {
  int fd = -1;
  // A non-blocking open for writing fails until a reader has the FIFO open, hence the retries; on
  // timeout the result is -1.
  wait_until([&] { return (fd = ::open(host_path.c_str(), O_WRONLY | O_NONBLOCK)) >= 0; },
             timeout_seconds);
  return fd;
}

int open_fifo_reader(const std::string& host_path) {
  return ::open(host_path.c_str(), O_RDONLY | O_NONBLOCK);
}

std::string read_available(int fd) {
  std::string text;
  drain(fd, text);
  return text;
}

bool wait_until(const std::function<bool()>& condition, int timeout_seconds) {
  auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  // The condition is tested before the clock, so it runs at least once even with a timeout of 0.
  while (!condition()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace kelpo::test
