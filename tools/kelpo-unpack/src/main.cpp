// kelpo-unpack: the unpacker for KELPO on this host. KELPO calls it as
// `kelpo-unpack PARM... ARCHIVE DEST` and takes exit code 0 for "unpacked".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "exit_code.h"
#include "system/memory_limit.h"
#include "options.h"
#include "system/reason_note.h"
#include "guard.h"

namespace {

using namespace kelpo::tools::unpack;

// stdin is never read (no passphrase is ever asked for): it becomes /dev/null, and any of
// the three standard descriptors that is closed is opened too, so that no archive or member
// file is ever given descriptor 1 or 2 and written to by a message.
void settle_standard_fds() {
  const int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null_fd < 0) return;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fd == 0 || ::fcntl(fd, F_GETFD) < 0) ::dup2(null_fd, fd);
  }
  if (null_fd > 2) ::close(null_fd);
}

// Whatever the umask, the owner can read, write and list what is made, so the scanner reads
// it and KELPO can delete it.
void keep_owner_access() {
  const mode_t mask = ::umask(0);
  ::umask(mask & ~static_cast<mode_t>(S_IRWXU));
}

}  // namespace

int main(int argc, char** argv) {
  settle_standard_fds();
  take_reason_channel();
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const ParsedArgs parsed = parse_args(args);
  if (parsed.help) {
    std::fputs(usage_text, stdout);
    return 0;
  }
  if (!parsed.options) {
    std::fprintf(stderr, "kelpo-unpack: bad usage: %s\n", parsed.error.c_str());
    note_reason(ExitCode::usage, "bad usage: " + parsed.error);
    return static_cast<int>(ExitCode::usage);
  }
  keep_owner_access();
  // Before any archive is opened: every reader runs within it.
  limit_memory(parsed.options->limits.max_memory);
  return run_guarded(*parsed.options);
}
