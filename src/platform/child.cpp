#include "platform/child.h"

#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/sys.h"

extern char** environ;

namespace kelpo::platform {

namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// The last component has an extension when it holds a dot ("." and ".." hold none).
bool has_extension(std::string_view path) {
  size_t cut = path.size();
  while (cut > 0 && !is_separator(path[cut - 1]) && path[cut - 1] != ':') --cut;
  std::string_view last = path.substr(cut);
  if (last == "." || last == "..") return false;
  return last.find('.') != std::string_view::npos;
}

std::string regular_file(const std::string& dos_path) {
  std::optional<struct stat> st;
  std::optional<std::string> host = dos_to_host(dos_path, st);
  if (!host || !st || !S_ISREG(st->st_mode)) return {};
  return *host;
}

std::string host_argument(const ChildArg& arg) {
  if (!arg.is_path) return arg.text;
  std::optional<std::string> host = dos_to_host(arg.text);
  return host ? *host : arg.text;
}

// While a child runs, a Control-C must not end KELPO in the middle of its work: SIGQUIT is
// ignored, as system() does, and SIGINT keeps the handler the run gave it, which only
// notes the stop (platform/signals.h), so that the run ends as cancelled once the child has
// ended. Where no handler was given, SIGINT is ignored instead of ending the program. The
// old actions come back afterwards.
class HoldInterrupts {
 public:
  HoldInterrupts() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, nullptr, &old_int_);
    if (old_int_.sa_handler == SIG_DFL) sigaction(SIGINT, &ignore, nullptr);
    sigaction(SIGQUIT, &ignore, &old_quit_);
  }
  ~HoldInterrupts() {
    sigaction(SIGINT, &old_int_, nullptr);
    sigaction(SIGQUIT, &old_quit_, nullptr);
  }
  HoldInterrupts(const HoldInterrupts&) = delete;
  HoldInterrupts& operator=(const HoldInterrupts&) = delete;

 private:
  struct sigaction old_int_ {};
  struct sigaction old_quit_ {};
};

// The signals a child gets at their defaults: every one that KELPO does not ignore, as
// exec itself would give them, and SIGINT and SIGQUIT always. A signal that KELPO was
// started with ignored (nohup, a background job) stays ignored in the child. SIGPIPE,
// which KELPO ignores for its own screen (console.h), goes to the child as KELPO was
// started with it.
sigset_t child_defaults() {
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    struct sigaction now {};
    bool always =
        sig == SIGINT || sig == SIGQUIT || (sig == SIGPIPE && broken_pipe_default_at_start());
    if (!always && (sigaction(sig, nullptr, &now) != 0 || now.sa_handler == SIG_IGN)) continue;
    // The C library refuses the signals it keeps for itself; they need no default.
    sigaddset(&defaults, sig);
  }
  return defaults;
}

// Set once the run has said that it changes no disposition any more: the set is then taken
// at the first child start and kept.
bool keep_defaults = false;
std::optional<sigset_t> kept_defaults;

sigset_t defaults_for_start() {
  if (!keep_defaults) return child_defaults();
  if (!kept_defaults) kept_defaults = child_defaults();
  return *kept_defaults;
}

// The child starts with the signals of child_defaults() at their defaults and no signal
// blocked. Naming every such signal spares the child a query of each before its exec:
// without the set, the C library's child asks for all 64 dispositions and resets each,
// about 120 calls in every start.
int spawn(pid_t* pid, const std::string& program, const std::vector<char*>& argv,
          int note_fd, const ChildBounds& bounds) {
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return -1;
  // The channel is opened close-on-exec; a dup2 onto itself keeps it open in the child.
  // /check's children get their output sent where it asks; a run's keep KELPO's own.
  posix_spawn_file_actions_t actions{};
  bool redirected = bounds.stdout_fd >= 0 || bounds.stderr_fd >= 0;
  bool with_actions = (note_fd >= 0 || redirected) && posix_spawn_file_actions_init(&actions) == 0;
  if (redirected && !with_actions) {
    posix_spawnattr_destroy(&attr);
    return -1;
  }
  // Without the channel when it cannot be handed on.
  if (with_actions && note_fd >= 0 &&
      posix_spawn_file_actions_adddup2(&actions, note_fd, note_fd) != 0)
    note_fd = -1;
  if (bounds.stdout_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, bounds.stdout_fd, STDOUT_FILENO);
  if (bounds.stderr_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, bounds.stderr_fd, STDERR_FILENO);
  // The environment without the channel's variable, and with it when there is a channel.
  const std::string prefix = std::string(note_fd_variable) + "=";
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e)
    if (!std::string_view(*e).starts_with(prefix)) env.push_back(*e);
  std::string note_value = prefix + std::to_string(note_fd);
  if (with_actions && note_fd >= 0) env.push_back(note_value.data());
  env.push_back(nullptr);
  sigset_t defaults = defaults_for_start();
  sigset_t empty;
  sigemptyset(&empty);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // The host's posix_spawn reports a failed exec of the child in its result.
  int rc = sys::posix_spawn(pid, program.c_str(), with_actions ? &actions : nullptr, &attr,
                            argv.data(), env.data());
  if (with_actions) posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  return rc;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) return 0x100;
  return 0x200;
}

// Waits for the child at most `seconds` (0: without bound); a child still running then is
// killed and reaped.
int wait_bounded(pid_t pid, int seconds, bool& timed_out) {
  if (seconds <= 0) return wait_for(pid);
  struct timespec start {};
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (true) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done < 0 && errno != EINTR) return -1;
    if (done == pid) {
      if (WIFEXITED(status)) return WEXITSTATUS(status);
      if (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) return 0x100;
      return 0x200;
    }
    struct timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - start.tv_sec >= seconds) {
      timed_out = true;
      ::kill(pid, SIGKILL);
      return wait_for(pid);
    }
    struct timespec pause = {0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

// The anonymous file of one child's notes: made before the start, read from its beginning
// after the end, closed with the start. A file, not a pipe: the child writes however much it
// has without waiting for KELPO, which reads only once the child has ended.
class NoteFile {
 public:
  explicit NoteFile(bool wanted) {
    if (wanted) fd_ = sys::memfd_create("kelpo-notes", MFD_CLOEXEC);
  }
  ~NoteFile() {
    if (fd_ >= 0) sys::close(fd_);
  }
  NoteFile(const NoteFile&) = delete;
  NoteFile& operator=(const NoteFile&) = delete;
  int fd() const { return fd_; }

  // A read that fails leaves the notes as far as they were read: whole records only count.
  void read_into(std::string& out) const {
    if (fd_ < 0 || sys::lseek(fd_, 0, SEEK_SET) != 0) return;
    char buf[4096];
    for (;;) {
      ssize_t n = sys::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      out.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace

void note_child_signal_defaults() {
  keep_defaults = true;
  kept_defaults.reset();
}

std::string resolve_program(std::string_view program) {
  if (program.empty() || program.find_first_of("*?") != std::string_view::npos) return {};
  std::string name(program);
  std::string host = regular_file(name);
  if (!host.empty() || has_extension(name)) return host;
  host = regular_file(name + ".COM");
  if (!host.empty()) return host;
  return regular_file(name + ".EXE");
}

int run_child(std::string_view program, const std::vector<ChildArg>& args) {
  return run_child(program, args, nullptr);
}

int run_child(std::string_view program, const std::vector<ChildArg>& args, std::string* notes) {
  ChildBounds none;
  none.notes = notes;
  return run_child_bounded(program, args, none);
}

int run_child_bounded(std::string_view program, const std::vector<ChildArg>& args,
                      ChildBounds& bounds) {
  bounds.timed_out = false;
  if (bounds.notes) bounds.notes->clear();
  std::string host = resolve_program(program);
  if (host.empty()) return -1;

  std::vector<std::string> texts{host};
  for (const ChildArg& arg : args) {
    if (arg.text.empty()) break;
    texts.push_back(host_argument(arg));
  }
  std::vector<char*> argv;
  for (std::string& t : texts) argv.push_back(t.data());
  argv.push_back(nullptr);

  console_flush();
  std::fflush(stderr);
  HoldInterrupts hold;
  NoteFile note_file(bounds.notes != nullptr);
  pid_t pid = 0;
  if (spawn(&pid, host, argv, note_file.fd(), bounds) != 0) return -1;
  int level = wait_bounded(pid, bounds.timeout_seconds, bounds.timed_out);
  if (bounds.notes) note_file.read_into(*bounds.notes);
  return level;
}

}  // namespace kelpo::platform
