// The baseline of the per-archive benchmark: the least a program can do to put every
// archive of a tree through an unpacker and a scanner. It walks TREE, and for each *.zip
// starts UNPACKER PARM ARCHIVE WORK and waits, starts SCANNER WORK /command /nomem and
// waits, then deletes what the unpacker wrote. Children start with posix_spawn, never
// through a shell.
//
//   bench-loop UNPACKER PARM SCANNER TREE WORK
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 0x200;
}

bool is_zip(const fs::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  });
  return ext == ".zip";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: bench-loop UNPACKER PARM SCANNER TREE WORK\n");
    return 2;
  }
  const std::string unpacker = argv[1], parm = argv[2], scanner = argv[3];
  const fs::path tree = argv[4], work = argv[5];
  std::error_code ec;
  fs::create_directories(work, ec);
  long archives = 0, failures = 0;
  for (const auto& entry : fs::recursive_directory_iterator(tree)) {
    if (!entry.is_regular_file() || !is_zip(entry.path())) continue;
    ++archives;
    if (run({unpacker, parm, entry.path().string(), work.string()}) != 0) ++failures;
    if (run({scanner, work.string(), "/command", "/nomem"}) != 0) ++failures;
    for (const auto& out : fs::directory_iterator(work)) fs::remove_all(out.path(), ec);
  }
  fs::remove(work, ec);
  std::printf("%ld archives, %ld failures\n", archives, failures);
  return failures == 0 ? 0 : 1;
}
