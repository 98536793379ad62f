#include "clamd_socket.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>


namespace kelpo::clamav {

namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

using Clock = std::chrono::steady_clock;

// A reply is a path, a name and a word; one past this is not clamd's.
constexpr size_t reply_limit = 64 * 1024;

// SIGINT and SIGQUIT are held back during a conversation and let in only while it waits,
// so one that comes between two waits is not lost until the timeout: the wait it reaches
// fails with EINTR at once.
class HoldInterrupts {
 public:
  HoldInterrupts() {
    sigset_t hold;
    sigemptyset(&hold);
    sigaddset(&hold, SIGINT);
    sigaddset(&hold, SIGQUIT);
    ::pthread_sigmask(SIG_BLOCK, &hold, &before_);
    waiting_ = before_;
    sigdelset(&waiting_, SIGINT);
    sigdelset(&waiting_, SIGQUIT);
  }
  ~HoldInterrupts() { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  HoldInterrupts(const HoldInterrupts&) = delete;
  HoldInterrupts& operator=(const HoldInterrupts&) = delete;
  const sigset_t* waiting_mask() const { return &waiting_; }

 private:
  sigset_t before_;
  sigset_t waiting_;
};

// Waits for the events until the deadline (none when unlimited): 1 ready, 0 timed out,
// -1 failed (errno set; EINTR when a signal came).
int wait_for(int fd, short events, bool limited, Clock::time_point deadline,
             const HoldInterrupts& held) {
  timespec wait{};
  if (limited) {
    auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
    if (left.count() <= 0) return 0;
    wait.tv_sec = static_cast<time_t>(left.count() / 1000000000);
    wait.tv_nsec = static_cast<long>(left.count() % 1000000000);
  }
  pollfd p{fd, events, 0};
  int ready = ::ppoll(&p, 1, limited ? &wait : nullptr, held.waiting_mask());
  return ready > 0 ? 1 : ready;
}

int connect_unix(const std::string& socket_path, int& error) {
  sockaddr_un addr{};
  if (socket_path.empty() || socket_path.size() >= sizeof(addr.sun_path)) {
    error = socket_path.empty() ? ENOENT : ENAMETOOLONG;
    return -1;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  // Non-blocking: a local connect then succeeds or fails at once (EAGAIN when a hung
  // clamd's queue of connections is full) instead of waiting past the timeout.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    error = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

ClamdTalk ended(ClamdTalk::End end, int code) { return ClamdTalk{end, code}; }

ClamdTalk send_all(int fd, std::string_view bytes, bool limited, Clock::time_point deadline,
                   int timeout_seconds, const HoldInterrupts& held) {
  while (!bytes.empty()) {
    int ready = wait_for(fd, POLLOUT, limited, deadline, held);
    if (ready == 0) return ended(ClamdTalk::End::timed_out, timeout_seconds);
    if (ready < 0) return ended(ClamdTalk::End::failed, errno);
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EAGAIN) continue;
    if (n < 0) return ended(ClamdTalk::End::send_failed, errno);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return ended(ClamdTalk::End::closed, 0);
}

ClamdTalk read_replies(int fd, bool limited, Clock::time_point deadline, int timeout_seconds,
                       const HoldInterrupts& held,
                       const std::function<void(std::string_view)>& on_reply) {
  std::string pending;
  char buf[65536];
  while (true) {
    int ready = wait_for(fd, POLLIN, limited, deadline, held);
    if (ready == 0) return ended(ClamdTalk::End::timed_out, timeout_seconds);
    if (ready < 0) return ended(ClamdTalk::End::failed, errno);
    ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
    if (n < 0 && errno == EAGAIN) continue;
    if (n < 0) return ended(ClamdTalk::End::failed, errno);
    if (n == 0)
      return ended(pending.empty() ? ClamdTalk::End::closed : ClamdTalk::End::cut_off, 0);
    pending.append(buf, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end; (end = pending.find('\0', start)) != std::string::npos; start = end + 1)
      on_reply(std::string_view(pending).substr(start, end - start));
    pending.erase(0, start);
    if (pending.size() > reply_limit) return ended(ClamdTalk::End::too_long, 0);
  }
}

}  // namespace

ClamdTalk clamd_talk(const std::string& socket_path, std::string_view command,
                     std::string_view data, int timeout_seconds,
                     const std::function<void(std::string_view)>& on_reply,
                     const InterruptNote* note) {
  HoldInterrupts held;
  if (note && note->signal() != 0) return ended(ClamdTalk::End::failed, EINTR);
  bool limited = timeout_seconds > 0;
  Clock::time_point deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  int error = 0;
  Fd fd(connect_unix(socket_path, error));
  if (fd.get() < 0) return ended(ClamdTalk::End::cannot_connect, error);
  // A "z" command ends at a NUL byte, and so does each of clamd's replies to it.
  std::string request = "z" + std::string(command);
  request += '\0';
  request.append(data);
  ClamdTalk sent = send_all(fd.get(), request, limited, deadline, timeout_seconds, held);
  if (sent.end != ClamdTalk::End::closed) return sent;
  return read_replies(fd.get(), limited, deadline, timeout_seconds, held, on_reply);
}

bool clamd_answers(const std::string& socket_path, int timeout_seconds) {
  std::vector<std::string> replies;
  ClamdTalk talk = clamd_talk(socket_path, "PING", {}, timeout_seconds,
                              [&](std::string_view reply) { replies.emplace_back(reply); });
  return talk.end == ClamdTalk::End::closed && replies == std::vector<std::string>{"PONG"};
}

}  // namespace kelpo::clamav
