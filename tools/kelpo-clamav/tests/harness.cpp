/*
 * Runs the real program, and the clamd daemons, real and pretended, that the tests set against it.
 * An Install lays out a program folder and a work tree, forks the copied binary with its output
 * sent to files, and hands back exit code and texts once the child has ended. Real daemons are
 * forked too, live in function-level statics and count as started when they answer at their
 * socket. The pretended one is a thread of the test process: its constructor listens before it
 * starts the thread, and its destructor wakes the thread through a pipe and joins it before
 * closing the descriptors.
 */
#include "harness.h"

#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <grp.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "clamd_socket.h"

// Handed to execve, so that the program under test runs with the environment of the test binary.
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
    // Looked at after waitpid has said the child still runs, so a child that ended during the last
    // pause is reaped and not reported as hung.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // Recorded rather than thrown: the test fails but goes on with the code of the killed child,
      // 128 + 9 = 137, and can still show what was written.
      ADD_FAILURE() << "the program did not end within the bound and was killed";
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Owns one clamd child and its folder. The constructor returns once the daemon answers, so whoever
// holds the object can connect at once; the destructor ends and reaps the child. Copying is ruled
// out because two owners would signal the same process id.
class ClamdProcess {
 public:
  // user: the user clamd drops to after it starts (it makes its socket then), empty for
  // the user who runs the tests.
  explicit ClamdProcess(const std::string& user = "") {
    clamd_.config = dir_.host("clamd.conf");
    clamd_.socket = dir_.host("clamd.sock");
    // "Foreground yes" keeps the daemon in the forked process. Were it to detach, pid_ would name
    // a process that had ended, and neither the wait for its start nor the destructor would reach
    // the real one.
    std::string text = "LocalSocket " + clamd_.socket +
                       "\nDatabaseDirectory " KELPO_CLAMAV_DB_DIR "\nForeground yes\nLogFile " +
                       dir_.host("clamd.log") + "\n";
    if (!user.empty()) {
      text += "User " + user + "\n";
      // Has to come before start(): the daemon makes its socket after it has dropped to that user,
      // who must by then be allowed to write in the folder.
      hand_folder_to(user);
    }
    write_file(clamd_.config, text);
    start();
    wait_until_answering();
  }
  ~ClamdProcess() {
    ::kill(pid_, SIGTERM);
    // SIGTERM lets clamd end by itself; after 30 seconds it is killed so that the test binary can
    // finish. Either way waitpid collects it.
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
    // Taken before the fork, for the child to compare with.
    pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The death signal covers a parent that dies after prctl. One that died between fork and
      // prctl has already left the child to another parent, which this comparison notices, so no
      // daemon stays behind.
      if (::getppid() != parent) ::_exit(127);
      // What clamd says before its log is open lands here; wait_until_answering quotes it when the
      // start fails.
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execl(CLAMD_PATH, CLAMD_PATH, config_arg.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }

  void hand_folder_to(const std::string& user) {
    passwd* pw = ::getpwnam(user.c_str());
    // Ownership lets the user create the socket in the folder; mode 0755 keeps the folder open to
    // the other users who have to reach the socket and the configuration.
    if (!pw || ::chown(dir_.path().c_str(), pw->pw_uid, pw->pw_gid) != 0 ||
        ::chmod(dir_.path().c_str(), 0755) != 0)
      throw std::runtime_error("cannot give the clamd folder to " + user);
  }

  void wait_until_answering() {
    auto deadline = std::chrono::steady_clock::now() + clamd_bound;
    while (!clamd_answers(clamd_.socket, 1)) {
      int status = 0;
      // A daemon that has ended, say over its configuration, is reported at once with its own
      // words instead of after the whole bound.
      if (::waitpid(pid_, &status, WNOHANG) == pid_)
        throw std::runtime_error("clamd ended at its start: " + read_file(dir_.host("clamd.out")));
      if (std::chrono::steady_clock::now() > deadline)
        throw std::runtime_error("clamd did not answer: " + read_file(dir_.host("clamd.out")));
      std::this_thread::sleep_for(20ms);
    }
  }

  kelpo::test::TempDir dir_;
  Clamd clamd_;
  // Holds a real child whenever the destructor runs: start() throws when fork fails, and an object
  // whose constructor threw is not destroyed. That matters, as kill with -1 would signal every
  // process it may.
  pid_t pid_ = -1;
};

}  // namespace

Install::Install() {
  kelpo::test::make_dirs(prog());
  kelpo::test::make_dirs(work());
  std::filesystem::copy_file(KELPO_CLAMAV_BINARY, prog() + "/kelpo-clamav");
  // The note on clamscan comes once per run of its caller: as this test process, the
  // caller of every call here, had been given it, the calls' error output holds only what
  // they are about. SlowEngine takes the attribute off again.
  std::string caller = std::to_string(::getpid());
  ::setxattr(work().c_str(), "user.kelpo-clamav.noted", caller.data(), caller.size(), 0);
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

void Install::put_sparse(std::string_view rel, long long size, std::string_view tail) const {
  std::string path = work() + "/" + std::string(rel);
  kelpo::test::make_dirs(std::filesystem::path(path).parent_path().string());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // The tail ends exactly at `size`: the 5 bytes "clean" in a file of 2147483648 bytes start at
  // 2147483643. `size` must not be below the tail's length, or the offset turns negative and the
  // write fails.
  off_t at = static_cast<off_t>(size - static_cast<long long>(tail.size()));
  // ftruncate gives the file its full length as a hole, and pwrite then fills just the end. The
  // chain stops at the first failure, so no call gets a bad descriptor.
  bool ok = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(size)) == 0 &&
            ::pwrite(fd, tail.data(), tail.size(), at) == static_cast<ssize_t>(tail.size());
  if (fd >= 0) ::close(fd);
  if (!ok) throw std::runtime_error("cannot write the sparse file " + path);
}

std::string Install::script(std::string_view rel, std::string_view body) const {
  std::string path = dir_.host(rel);
  write_file(path, "#!/bin/sh\n" + std::string(body) + "\n");
  ::chmod(path.c_str(), 0755);
  return path;
}

Result Install::run_as_nobody(const std::vector<std::string>& args) const {
  passwd* pw = ::getpwnam("nobody");
  if (!pw) throw std::runtime_error("no user nobody");
  // Both folders on the way to the binary must be passable for the other user. work/ gets 0700 and
  // stays with its owner, so that user is refused there and nowhere earlier.
  for (const std::string& path : {dir_.path(), prog()}) ::chmod(path.c_str(), 0755);
  ::chmod(work().c_str(), 0700);
  return run(args, pw->pw_uid, pw->pw_gid);
}

Result Install::run(const std::vector<std::string>& args) const { return run(args, -1, -1); }

// fork and exec rather than posix_spawn: the child may have to take another user first.
Result Install::run(const std::vector<std::string>& args, int uid, int gid) const {
  std::string program = prog() + "/kelpo-clamav";
  std::string out = dir_.host("run.out"), err = dir_.host("run.err");
  std::vector<char*> argv{program.data()};
  // execve wants writable strings, so the arguments are copied. The pointers in argv point into
  // the copies, which must therefore not change until the fork.
  std::vector<std::string> copies(args);
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Opened before the child changes user, so nobody needs no right to write in the folder. The
  // close-on-exec flag is not passed on by dup2: the program gets its outputs as 1 and 2 without
  // these descriptors beside them.
  int out_fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int err_fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  Result result;
  pid_t pid = out_fd < 0 || err_fd < 0 ? -1 : ::fork();
  if (pid == 0) {
    ::dup2(out_fd, 1);
    ::dup2(err_fd, 2);
    // The order is forced: once setuid has given up root, groups can no longer be changed. A
    // failure ends the child with 126, so the program never runs as root in a test that is about
    // another user.
    if (uid >= 0 && (::setgroups(0, nullptr) != 0 || ::setgid(static_cast<gid_t>(gid)) != 0 ||
                     ::setuid(static_cast<uid_t>(uid)) != 0))
      ::_exit(126);
    ::execve(program.c_str(), argv.data(), environ);
    ::_exit(127);
  }
  if (out_fd >= 0) ::close(out_fd);
  if (err_fd >= 0) ::close(err_fd);
  // Covers a failed fork and an output file that could not be opened alike. The result keeps its
  // exit code of -1, which no program can end with.
  if (pid < 0) {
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
  // Built at the first call and destroyed when the binary ends, which is what stops the daemon. If
  // the constructor throws, the static stays unset and the next call tries again.
  static std::unique_ptr<ClamdProcess> process = std::make_unique<ClamdProcess>();
  return process->clamd();
}

const Clamd* other_user_clamd() {
  if (::geteuid() != 0) return nullptr;
  static std::unique_ptr<ClamdProcess> process = std::make_unique<ClamdProcess>("nobody");
  return &process->clamd();
}

FakeClamd::FakeClamd(const kelpo::test::TempDir& dir,
                     std::function<Reply(std::string_view)> answer, std::string_view config)
    : answer_(std::move(answer)) {
  // The name is fixed, so a folder has room for one fake at a time, and a test may rely on it to
  // find the socket file.
  std::string socket = dir.host("fake-clamd.sock");
  config_ = dir.host("fake-clamd.conf");
  write_file(config_, "LocalSocket " + socket + "\n" + std::string(config));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // The path must leave room for its closing NUL: with a sun_path of 108 bytes, 107 characters
  // still fit.
  if (socket.size() >= sizeof(addr.sun_path)) throw std::runtime_error("socket path too long");
  std::memcpy(addr.sun_path, socket.c_str(), socket.size() + 1);
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listen_fd_, 8) != 0 || ::pipe2(stop_, O_CLOEXEC) != 0)
    throw std::runtime_error("cannot set up the fake clamd");
  // Started last, when the members the thread reads are set. The socket already listens, so a
  // client may connect before the thread first waits.
  thread_ = std::thread([this] { serve(); });
}

FakeClamd::~FakeClamd() {
  char stop = 's';
  // The byte is never read, so the pipe stays readable and every later wait_readable reports the
  // end too, wherever the thread is at the time. The descriptors are closed after the join, when
  // nobody polls them.
  if (::write(stop_[1], &stop, 1) != 1) ADD_FAILURE() << "cannot stop the fake clamd";
  thread_.join();
  ::close(listen_fd_);
  ::close(stop_[0]);
  ::close(stop_[1]);
}

std::vector<std::string> FakeClamd::commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return commands_;
}

bool FakeClamd::wait_readable(int fd) const {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
  // Waits without a limit and starts over when poll fails, as it does when a signal interrupts it.
  // If both descriptors are ready, the stop wins.
  while (::poll(fds, 2, -1) < 0) {
  }
  return (fds[1].revents & POLLIN) == 0;
}

void FakeClamd::serve() {
  while (wait_readable(listen_fd_)) {
    int conn = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) continue;
    serve_one(conn);
    ::close(conn);
  }
}

void FakeClamd::serve_one(int conn) {
  std::string command;
  char c = 0;
  while (wait_readable(conn) && ::read(conn, &c, 1) == 1 && c != '\0') command += c;
  // A command must begin with "z" and end with NUL. A client that closes early leaves its last
  // byte in c; one that sends nothing leaves c at 0 and is caught by the empty command. Reading
  // byte by byte leaves anything after the NUL in the socket.
  if (c != '\0' || command.empty() || command[0] != 'z') return;
  command.erase(0, 1);
  {
    // Noted before the reply goes out, so a test whose client has had its answer finds the command
    // in commands(). The lock is needed because the test's thread reads the list.
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(command);
  }
  Reply reply = command == "PING" ? Reply{std::string("PONG\0", 5)} : answer_(command);
  // Without MSG_NOSIGNAL a client that has already gone would end the whole test binary through
  // SIGPIPE.
  if (::send(conn, reply.bytes.data(), reply.bytes.size(), MSG_NOSIGNAL) < 0) return;
  ucred peer{};
  socklen_t size = sizeof(peer);
  if (reply.interrupt && ::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0)
    ::kill(peer.pid, SIGINT);
  // What the client sent after the command (INSTREAM's chunks) is read away: a close with
  // unread bytes would reset the connection before the client read the reply.
  char rest[256];
  while (::recv(conn, rest, sizeof(rest), MSG_DONTWAIT) > 0) {
  }
  // Held: until the client gives up and closes its end (read gives 0), or the server ends.
  while (reply.hold && wait_readable(conn) && ::read(conn, &c, 1) > 0) {
  }
}

std::string write_clamd_config(const Install& install, const std::string& socket) {
  std::string config = install.dir().host("own-clamd.conf");
  write_file(config, "LocalSocket " + socket + "\n");
  return config;
}

std::string make_stale_socket(const Install& install) {
  std::string socket = install.dir().host("stale.sock");
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket.c_str(), socket.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // bind creates the socket file, listen is never called, and closing the descriptor leaves the
  // file, so a connection is refused.
  bool ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  if (fd >= 0) ::close(fd);
  if (!ok) throw std::runtime_error("cannot make the stale socket " + socket);
  return socket;
}

std::string at_depth(int folders, std::string_view name) {
  std::string rel;
  // at_depth(2, "x") gives "d1/d2/x"; an empty name gives the folder with a slash at its end.
  for (int i = 1; i <= folders; ++i) rel += "d" + std::to_string(i) + "/";
  return rel + std::string(name);
}

std::string write_dead_clamd_config(const Install& install) {
  std::string config = install.dir().host("dead-clamd.conf");
  write_file(config, "LocalSocket " + install.dir().host("nobody.sock") + "\n");
  return config;
}

}  // namespace kelpo::clamav::test
