/*
 * Finds the Unix socket that a clamd configuration names and asks the daemon there for a sign of
 * life. read_local_socket loads the file and passes its text to local_socket_of, whose result is
 * the kind of path clamd_answers takes. An unreadable file or a missing setting gives an empty
 * path, which clamd_answers turns down at once.
 */
#include "clamd_socket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/dos_path.h"

namespace kelpo::clamav {

namespace {

std::string_view trim(std::string_view text) {
  size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(" \t\r");
  return text.substr(start, end - start + 1);
}

// Closes the descriptor on every way out of clamd_answers. Copying is deleted so that it is closed
// only once.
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

// Takes a point in time, not a duration, so repeated calls share one limit and an answer arriving
// in small pieces cannot stretch it. A failed poll counts as no answer.
bool wait_for(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, static_cast<int>(left.count())) == 1;
}

}  // namespace

std::string local_socket_of(std::string_view config_text) {
  std::string socket;
  std::istringstream lines{std::string(config_text)};
  std::string line;
  constexpr std::string_view key = "LocalSocket";
  while (std::getline(lines, line)) {
    std::string_view text = trim(line);
    // The text must be longer than the key, or text[key.size()] below would have nothing to read.
    // A comment line fails here too, as it starts with "#".
    if (text.size() <= key.size() || !platform::dos_equal_nocase(text.substr(0, key.size()), key))
      continue;
    char after = text[key.size()];
    // Without this check "LocalSocketMode 666" would be taken for the socket's line: after the 11
    // characters of the key comes an M, not a blank.
    if (after != ' ' && after != '\t') continue;
    socket = std::string(trim(text.substr(key.size())));
  }
  return socket;
}

std::string read_local_socket(const std::string& config_path) {
  std::ifstream in(config_path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return local_socket_of(text.str());
}

bool clamd_answers(const std::string& socket_path, int timeout_seconds) {
  sockaddr_un addr{};
  // The path needs room for its closing NUL. On Linux sun_path has 108 bytes, so 107 characters is
  // the longest that passes.
  if (socket_path.empty() || socket_path.size() >= sizeof(addr.sun_path)) return false;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket_path.c_str(), socket_path.size() + 1);
  Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return false;
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0)
    return false;
  // clamd's "z" commands end at a NUL byte, and so does its answer.
  static constexpr char ping[] = "zPING";
  // sizeof counts the closing NUL, so 6 bytes go out and the command is complete. MSG_NOSIGNAL
  // makes a closed peer an error here instead of a SIGPIPE that would end the program.
  if (::send(fd.get(), ping, sizeof(ping), MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof(ping)))
    return false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  std::string answer;
  char buf[16];
  // Stops at the NUL or once 64 bytes are in, so a peer that never sends a NUL cannot make the
  // answer grow without end.
  while (answer.find('\0') == std::string::npos && answer.size() < 64) {
    if (!wait_for(fd.get(), POLLIN, deadline)) return false;
    ssize_t n = ::recv(fd.get(), buf, sizeof(buf), 0);
    if (n <= 0) return false;
    answer.append(buf, static_cast<size_t>(n));
  }
  // The length 5 keeps the byte after PONG in the comparison. Built from the literal alone, the
  // view would end at the NUL and "PONGX" would pass.
  return answer.starts_with(std::string_view("PONG\0", 5)) ||
         answer.starts_with(std::string_view("PONG\n", 5));
}

}  // namespace kelpo::clamav
