/*
 * Finds the executable's path through /proc, and ends the run with the text files closed first.
 */
#include "platform/process.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/dos_path.h"
#include "platform/text_file.h"

namespace kelpo::platform {

std::string program_path() {
  std::vector<char> buf(4096);
  while (true) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return {};
    // A result that fills the buffer may be cut short, so 4096 bytes returned means another try
    // with 8192.
    if (static_cast<size_t>(n) < buf.size())
      return host_path_to_dos(std::string_view(buf.data(), static_cast<size_t>(n)));
    buf.resize(buf.size() * 2);
  }
}

void terminate(int code) {
  text_close_all();
  std::fflush(stdout);
  std::exit(code);
}

}  // namespace kelpo::platform
