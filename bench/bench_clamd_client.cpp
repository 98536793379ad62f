// The floor of one kelpo-clamav call on clamd: the least a program can do to have clamd
// scan a folder over its local socket. It connects, sends "zCOMMAND PATH" NUL-ended, reads
// the NUL-ended replies until clamd closes the connection, prints them one a line and exits
// 1 when one ends in FOUND, 2 when one ends in ERROR or the socket fails, else 0. Built
// static, as kelpo-clamav is. With the command INSTREAM, PATH is a file whose bytes are
// sent as the stream, in chunks of 1 MiB after their lengths.
//
//   bench-clamd-client SOCKET COMMAND PATH
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: bench-clamd-client SOCKET COMMAND PATH\n");
    return 2;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, argv[1], sizeof(addr.sun_path) - 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) return 2;
  std::string_view command = argv[2];
  std::string request = "z" + std::string(command);
  if (command == "INSTREAM") {
    std::ifstream in(argv[3], std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string data = bytes.str();
    request += '\0';
    for (size_t at = 0; at < data.size(); at += 1 << 20) {
      size_t n = std::min<size_t>(1 << 20, data.size() - at);
      const char length[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                              static_cast<char>(n >> 8), static_cast<char>(n)};
      request.append(length, 4);
      request.append(data, at, n);
    }
    request.append(4, '\0');
  } else {
    request += " " + std::string(argv[3]) + '\0';
  }
  for (std::string_view rest = request; !rest.empty();) {
    ssize_t sent = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
    if (sent < 0) return 2;
    rest.remove_prefix(static_cast<size_t>(sent));
  }
  std::string replies;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) replies.append(buf, static_cast<size_t>(n));
  ::close(fd);
  if (n < 0) return 2;
  int code = 0;
  for (size_t at = 0; at < replies.size();) {
    size_t end = replies.find('\0', at);
    if (end == std::string::npos) end = replies.size();
    std::string_view reply(replies.data() + at, end - at);
    std::printf("%.*s\n", static_cast<int>(reply.size()), reply.data());
    if (reply.ends_with(" FOUND") && code == 0) code = 1;
    if (reply.ends_with(" ERROR")) code = 2;
    at = end + 1;
  }
  return code;
}
