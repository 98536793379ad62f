/*
 * Gives a test its own folder with a copy of the binary, and starts that copy as a child process
 * whose output and ending come back in a RunResult. run() prepares the argument and environment
 * arrays before the fork, reads both pipes until they end or the time is up, and only then reaps
 * the child. Files written through a Sandbox get their parent folders made first. The functions on
 * text take out what differs between runs or line-end styles, so that outputs can be compared.
 */
#include "e2e/sandbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kelpo::test {

namespace {

// The mode is set by chmod after the write, so the umask does not cut it down.
void copy_file(const std::string& from, const std::string& to, mode_t mode) {
  write_file(to, read_file(from));
  ::chmod(to.c_str(), mode);
}

}  // namespace

Sandbox::Sandbox() {
  make_dirs(host("kelpo"));
  copy_file(KELPO_BINARY, host("kelpo/kelpo"), 0755);
  copy_file(KELPO_HLP, host("kelpo/kelpo.hlp"), 0644);
}

void Sandbox::write(std::string_view rel, std::string_view content) const {
  std::string path = host(rel);
  // The parent is all before the last slash: for kelpo/kelpo.ini the folder kelpo is made.
  make_dirs(path.substr(0, path.rfind('/')));
  write_file(path, content);
}

void Sandbox::mkdir(std::string_view rel) const { make_dirs(host(rel)); }

void Sandbox::write_ini(std::string_view content) const { write("kelpo/kelpo.ini", content); }

std::string Sandbox::log() const { return read_file(host("kelpo/kelpo.log")); }

std::string Sandbox::install_fake(std::string_view rel, std::string_view control) const {
  std::string path = host(rel);
  make_dirs(path.substr(0, path.rfind('/')));
  copy_file(std::string(FAKES_DIR) + "/fake_tool", path, 0755);
  write_file(path + ".ctl", control);
  return dos(rel);
}

std::string Sandbox::program(const RunOptions& options) const {
  std::string exe = host(options.fault_build ? "kelpo/kelpo_fault" : "kelpo/kelpo");
  // Copied on the first fault run of a sandbox; later runs find it there.
  if (options.fault_build && !exists(exe)) copy_file(KELPO_FAULT_BINARY, exe, 0755);
  return exe;
}

RunResult Sandbox::run(const std::vector<std::string>& args, const RunOptions& options) const {
  int out_pipe[2], err_pipe[2];
  if (::pipe(out_pipe) != 0 || ::pipe(err_pipe) != 0) throw std::runtime_error("pipe");
  std::string exe = program(options);
  std::string cwd = options.cwd_rel.empty() ? root() : host(options.cwd_rel);

  std::vector<std::string> env_text = run_environment(options);
  std::vector<char*> envp;
  // envp points into the strings of env_text, which must stay unchanged until the exec; argv
  // depends on argv_text in the same way.
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // KELPO_TEST_WRAPPER (e.g. "valgrind -q --error-exitcode=99") is put before the binary,
  // split at blanks, so every run of the suite can go through a checker.
  std::vector<std::string> argv_text = options.run_as;
  const char* wrapper = std::getenv("KELPO_TEST_WRAPPER");
  if (wrapper && options.run_as.empty()) {
    std::istringstream words(wrapper);
    for (std::string w; words >> w;) argv_text.push_back(w);
  }
  std::string program = argv_text.empty() ? exe : argv_text.front();
  // With a wrapper "valgrind -q" the child gets: valgrind, -q, the binary, then args. Without
  // prefix words the binary itself is argv[0].
  argv_text.push_back(exe);
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork");
  // The child leads a process group of its own, so that the kill at the deadline, sent to -pid,
  // also reaches the programs it started.
  if (pid == 0) {
    ::setpgid(0, 0);
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    if (::chdir(cwd.c_str()) != 0) _exit(127);
    // Prefix words name a program to be looked up on PATH; the copied binary is started by its
    // full path.
    if (program == exe) ::execve(exe.c_str(), argv.data(), envp.data());
    else ::execvpe(program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  RunResult result;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  // Pipes not yet at their end. A pipe ends only when no process holds its writing end, hence the
  // parent's own copies are closed above.
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(-pid, SIGKILL);
      break;
    }
    // An interrupted poll is tried again with the time left worked out anew.
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) continue;
    for (int i = 0; i < 2; ++i) {
      // A hang-up can come with data still in the pipe, so it leads to a read too; only a read of
      // 0 or an error ends the pipe.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        // poll skips negative descriptors.
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A run killed at the deadline by SIGKILL (9) gives 137.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status)) result.exit_code = 128 + WTERMSIG(status);
  return result;
}

std::string mask_times(std::string_view text) {
  std::string s(text);
  // The hour may be padded with a blank, as in " 9:05".
  s = std::regex_replace(s, std::regex(R"(logfile - \d{1,2}\.\d{1,2}\.\d{4} [ \d]\d:\d\d)"),
                         "logfile - <DATE> <TIME>");
  s = std::regex_replace(s, std::regex(R"(Total runtime: -?\d+ minutes -?\d+ seconds)"),
                         "Total runtime: <RUNTIME>");
  return s;
}

std::vector<std::string> run_environment(const RunOptions& options) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  for (const auto& [k, v] : options.env) env_text.push_back(k + "=" + v);
  return env_text;
}

std::string unix_lines(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Only a CR right before an LF is dropped: "a\r\r\n" becomes "a\r\n", and a CR at the very end
    // stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    s += text[i];
  }
  return s;
}

}  // namespace kelpo::test
