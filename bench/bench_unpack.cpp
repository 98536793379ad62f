// A do-almost-nothing unpacker in KELPO's convention: PARMS... ARCHIVE DEST. It writes one
// small file into DEST and ends with exit code 0, so a benchmark measures only the cost of
// starting it, listing its output and removing it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: bench-unpack PARMS... ARCHIVE DEST\n");
    return 6;
  }
  std::string out = std::string(argv[argc - 1]) + "/member.txt";
  int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    std::perror(out.c_str());
    return 5;
  }
  static const char text[] = "one small member\n";
  bool ok = ::write(fd, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1);
  ok = ::close(fd) == 0 && ok;
  return ok ? 0 : 5;
}
