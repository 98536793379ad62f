/*
 * Reads the mark on the directory first and writes it only when it is absent or differs from the
 * parent's process id.
 */
#include "slow_engine.h"

#include <sys/xattr.h>
#include <unistd.h>

namespace kelpo::clamav {

namespace {
constexpr const char* noted_attribute = "user.kelpo-clamav.noted";
}

bool first_scan_of_run(const std::string& dir) {
  std::string run = std::to_string(::getppid());
  char buf[32];
  ssize_t n = ::getxattr(dir.c_str(), noted_attribute, buf, sizeof buf);
  if (n >= 0 && std::string(buf, static_cast<size_t>(n)) == run) return false;
  // Flag 0 creates the attribute or replaces an id left by another parent process.
  return ::setxattr(dir.c_str(), noted_attribute, run.data(), run.size(), 0) == 0;
}

}  // namespace kelpo::clamav
