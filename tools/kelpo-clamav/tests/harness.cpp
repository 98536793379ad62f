#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "clamd_socket.h"

extern char** environ;

namespace kelpo::clamav::test {

namespace {

using namespace std::chrono_literals;
using kelpo::test::read_file;
using kelpo::test::write_file;

constexpr auto run_bound = 120s;     // catches a hang only; a run takes well under a second
constexpr auto clamd_bound = 120s;   // clamd loads the one-signature database at once

// Waits for the child, killing it past the bound; returns the exit code or 128 + signal.
int wait_bounded(pid_t pid, std::chrono::seconds bound) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the program did not end within the bound and was killed";
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

class ClamdProcess {
 public:
  ClamdProcess() {
    clamd_.config = dir_.host("clamd.conf");
    clamd_.socket = dir_.host("clamd.sock");
    write_file(clamd_.config, "LocalSocket " + clamd_.socket +
                                  "\nDatabaseDirectory " KELPO_CLAMAV_DB_DIR
                                  "\nForeground yes\nLogFile " +
                                  dir_.host("clamd.log") + "\n");
    start();
    wait_until_answering();
  }
  ~ClamdProcess() {
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + 30s;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
  }
  ClamdProcess(const ClamdProcess&) = delete;
  ClamdProcess& operator=(const ClamdProcess&) = delete;
  const Clamd& clamd() const { return clamd_; }

 private:
  // fork and exec rather than posix_spawn: the daemon must be told to end with this
  // process, so a crashed test binary leaves no clamd behind.
  void start() {
    std::string out = dir_.host("clamd.out");
    std::string config_arg = "--config-file=" + clamd_.config;
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (::getppid() != parent) ::_exit(127);
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execl(CLAMD_PATH, CLAMD_PATH, config_arg.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }

  void wait_until_answering() {
    auto deadline = std::chrono::steady_clock::now() + clamd_bound;
    while (!clamd_answers(clamd_.socket, 1)) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_)
        throw std::runtime_error("clamd ended at its start: " + read_file(dir_.host("clamd.out")));
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("clamd did not answer: " + read_file(dir_.host("clamd.out")));
      std::this_thread::sleep_for(20ms);
    }
  }

  kelpo::test::TempDir dir_;
  Clamd clamd_;
  pid_t pid_ = -1;
};

}  // namespace

Install::Install() {
  kelpo::test::make_dirs(prog());
  kelpo::test::make_dirs(work());
  std::filesystem::copy_file(KELPO_CLAMAV_BINARY, prog() + "/kelpo-clamav");
}

void Install::settings(const std::vector<std::string>& lines) const {
  std::string text = "[CLAMAV]\n";
  for (const std::string& line : lines) text += line + "\n";
  write_file(prog() + "/kelpo-clamav.ini", text + "\n");
}

void Install::put(std::string_view rel, std::string_view content) const {
  std::string path = work() + "/" + std::string(rel);
  kelpo::test::make_dirs(std::filesystem::path(path).parent_path().string());
  write_file(path, content);
}

std::string Install::script(std::string_view rel, std::string_view body) const {
  std::string path = dir_.host(rel);
  write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

Result Install::run(const std::vector<std::string>& args) const {
  std::string program = prog() + "/kelpo-clamav";
  std::string out = dir_.host("run.out"), err = dir_.host("run.err");
  std::vector<char*> argv{program.data()};
  std::vector<std::string> copies(args);
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  Result result;
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << program;
    return result;
  }
  result.exit_code = wait_bounded(pid, std::chrono::duration_cast<std::chrono::seconds>(run_bound));
  result.out = read_file(out);
  result.err = read_file(err);
  return result;
}

std::vector<std::string> clamscan_settings() {
  return {"engine=clamscan", "clamscan=" CLAMSCAN_PATH, "database=" KELPO_CLAMAV_DB_DIR};
}

const Clamd& shared_clamd() {
  static std::unique_ptr<ClamdProcess> process = std::make_unique<ClamdProcess>();
  return process->clamd();
}

std::string write_dead_clamd_config(const Install& install) {
  std::string config = install.dir().host("dead-clamd.conf");
  write_file(config, "LocalSocket " + install.dir().host("nobody.sock") + "\n");
  return config;
}

}  // namespace kelpo::clamav::test
