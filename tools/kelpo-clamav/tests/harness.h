// What the kelpo-clamav tests share: a program folder with a copy of the real binary and
// its kelpo-clamav.ini, a bounded run of it, trees to scan, and one clamd for the whole
// test binary.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace kelpo::clamav::test {

struct Result {
  int exit_code = -1;  // the exit code, or 128 + signal
  std::string out;
  std::string err;
};

// A fresh folder: prog/ holds the binary (the program reads its settings beside its real
// path, so it is copied, not linked) and work/ is the directory to scan.
class Install {
 public:
  Install();
  const kelpo::test::TempDir& dir() const { return dir_; }
  std::string work() const { return dir_.host("work"); }
  std::string prog() const { return dir_.host("prog"); }

  // Writes prog/kelpo-clamav.ini: the [CLAMAV] header, then the lines.
  void settings(const std::vector<std::string>& lines) const;
  // Writes a file below work/, making its folders.
  void put(std::string_view rel, std::string_view content) const;
  // Writes a sparse file of `size` bytes below work/ that ends with `tail`: large members
  // cost no disk.
  void put_sparse(std::string_view rel, long long size, std::string_view tail) const;
  // Writes an executable script below the folder (for engines that misbehave).
  std::string script(std::string_view rel, std::string_view body) const;
  // Runs prog/kelpo-clamav with the arguments; a hang fails the test after a generous bound.
  Result run(const std::vector<std::string>& args) const;
  // Runs it as the user "nobody" (the folder made readable to all, work/ left 0700): root
  // reads every folder, so only another user meets a work directory it may not read.
  Result run_as_nobody(const std::vector<std::string>& args) const;

 private:
  Result run(const std::vector<std::string>& args, int uid, int gid) const;

  kelpo::test::TempDir dir_;
};

// The settings that make clamscan use the build's test database.
std::vector<std::string> clamscan_settings();

// One clamd for the test binary, started on first use in a folder of its own (its own
// clamd.conf, a local socket there, the build's test database) and stopped by its process
// id when the binary ends; it also ends with this process should the process die.
struct Clamd {
  std::string config;  // the clamd.conf path
  std::string socket;
};
const Clamd& shared_clamd();

// A second clamd like it that drops to the user "nobody" (its folder is given to that user),
// so it cannot open a test's work directory (mode 0700); nullptr when the tests do not run
// as root, who alone can start a daemon as another user.
const Clamd* other_user_clamd();

// A stand-in for clamd on a Unix socket of its own, serving one connection after another
// in a thread: PING gets PONG, every other command gets `answer(command)` (the command
// without its "z" and NUL); with `hold`, the connection then stays open until the client
// closes it or the server ends; with `interrupt`, the client (found by the socket's peer
// credentials) first gets SIGINT, as from Control-C.
class FakeClamd {
 public:
  struct Reply {
    std::string bytes;
    bool hold = false;
    bool interrupt = false;
  };
  // `config`: more lines of its clamd.conf.
  FakeClamd(const kelpo::test::TempDir& dir, std::function<Reply(std::string_view)> answer,
            std::string_view config = "");
  ~FakeClamd();
  FakeClamd(const FakeClamd&) = delete;
  FakeClamd& operator=(const FakeClamd&) = delete;
  const std::string& config() const { return config_; }
  // The commands received so far, without "z" and NUL.
  std::vector<std::string> commands() const;

 private:
  void serve();
  void serve_one(int conn);
  bool wait_readable(int fd) const;  // false when the server is to end

  std::function<Reply(std::string_view)> answer_;
  std::string config_;
  int listen_fd_ = -1;
  int stop_[2] = {-1, -1};
  mutable std::mutex mutex_;
  std::vector<std::string> commands_;
  std::thread thread_;
};

// A clamd.conf naming a socket on which nothing listens.
std::string write_dead_clamd_config(const Install& install);

// A clamd.conf whose LocalSocket is `socket`.
std::string write_clamd_config(const Install& install, const std::string& socket);

// A socket file that nobody serves any more, as a clamd that died leaves behind.
std::string make_stale_socket(const Install& install);

// "d1/d2/.../dN/name": a file N folders below the work directory.
std::string at_depth(int folders, std::string_view name);

}  // namespace kelpo::clamav::test
