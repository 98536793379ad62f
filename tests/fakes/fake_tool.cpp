// A fake child program for KELPO's end-to-end tests: it stands in for the scanner and for
// the unpackers. It reads its orders from a control file beside its own executable,
// "<own path>.ctl", one order a line, carried out in order:
//
//   record FILE    append one line to FILE: each argument after argument 0 in brackets
//   print TEXT     write TEXT and a line feed to standard output
//   sleep MS       sleep for MS milliseconds
//   signal N       raise signal N (the default action, e.g. 2 for SIGINT, 9 for SIGKILL)
//   exit N         end with exit code N
//
// Without a control file, or after the last order, it ends with exit code 0.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string own_path() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  buf[n] = '\0';
  return buf;
}

void record(const std::string& file, int argc, char** argv) {
  std::ofstream out(file, std::ios::app | std::ios::binary);
  for (int i = 1; i < argc; ++i) {
    if (i > 1) out << ' ';
    out << '[' << argv[i] << ']';
  }
  out << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  std::ifstream ctl(own_path() + ".ctl");
  std::string line;
  while (std::getline(ctl, line)) {
    std::string order = line.substr(0, line.find(' '));
    std::string rest = line.size() > order.size() ? line.substr(order.size() + 1) : "";
    if (order == "record") {
      record(rest, argc, argv);
    } else if (order == "print") {
      std::printf("%s\n", rest.c_str());
      std::fflush(stdout);
    } else if (order == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(rest.c_str())));
    } else if (order == "signal") {
      int sig = std::atoi(rest.c_str());
      signal(sig, SIG_DFL);
      raise(sig);
    } else if (order == "exit") {
      return std::atoi(rest.c_str());
    }
  }
  return 0;
}
