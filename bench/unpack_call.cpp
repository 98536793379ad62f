// Per-call time of unpackers on one archive, side by side: `unpack-call ROUNDS ARCHIVE WORK
// PROG...` starts each PROG as `PROG -x ARCHIVE DEST` into a fresh empty DEST below WORK, the
// programs taking turns within each round, and prints each one's median and mean wall time
// per call and its ratio to the first PROG's median. Making and emptying DEST is not timed.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

extern char** environ;

namespace {

double run_once(const std::string& prog, const std::string& archive, const std::string& dest) {
  std::vector<char*> argv{const_cast<char*>(prog.c_str()), const_cast<char*>("-x"),
                          const_cast<char*>(archive.c_str()), const_cast<char*>(dest.c_str()),
                          nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (::posix_spawn(&pid, prog.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return std::chrono::duration<double, std::milli>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: unpack-call ROUNDS ARCHIVE WORK PROG...\n");
    return 2;
  }
  const int rounds = std::stoi(argv[1]);
  const std::string archive = argv[2], work = argv[3];
  std::vector<std::string> progs(argv + 4, argv + argc);
  std::vector<std::vector<double>> times(progs.size());
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t i = 0; i < progs.size(); ++i) {
      // The order alternates, so that neither side always runs after the other.
      const std::size_t p = (r % 2 == 0) ? i : progs.size() - 1 - i;
      const std::string dest = work + "/d" + std::to_string(p);
      std::filesystem::remove_all(dest);
      std::filesystem::create_directories(dest);
      const double ms = run_once(progs[p], archive, dest);
      if (ms < 0) {
        std::fprintf(stderr, "%s failed\n", progs[p].c_str());
        return 1;
      }
      times[p].push_back(ms);
    }
  }
  double base = 0;
  for (std::size_t p = 0; p < progs.size(); ++p) {
    std::vector<double>& t = times[p];
    std::sort(t.begin(), t.end());
    const double median = t[t.size() / 2];
    const double mean = std::accumulate(t.begin(), t.end(), 0.0) / static_cast<double>(t.size());
    if (p == 0) base = median;
    std::printf("%-50s median %.3f ms  mean %.3f ms  x%.2f\n", progs[p].c_str(), median, mean,
                median / base);
  }
  return 0;
}
