// Peak resident memory of a child: bench-rss OUT PROGRAM ARGS... starts PROGRAM with its
// standard output and error on /dev/null, waits, and writes "MAXRSS_KB EXIT_STATUS" to OUT.
//
// A small static program of its own, because the kernel counts into a child's peak the
// memory of the process it was forked from until the exec: measured from a large parent
// (an interpreter), every child would seem to need the parent's memory.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench-rss OUT PROGRAM ARGS...\n");
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) return 3;
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  while (wait4(pid, &status, 0, &ru) < 0) {
  }
  FILE* out = std::fopen(argv[1], "w");
  if (!out) return 4;
  std::fprintf(out, "%ld %d\n", ru.ru_maxrss, status);
  return std::fclose(out) == 0 ? 0 : 4;
}
