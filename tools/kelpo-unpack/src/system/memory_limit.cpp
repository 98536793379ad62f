#include "system/memory_limit.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstring>

namespace kelpo::tools::unpack {

namespace {

std::uint64_t limit_set = 0;

// The largest address space this process has had, from /proc/self/status (0 when unknown).
std::uint64_t peak_address_space() {
  std::FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return 0;
  char line[256];
  unsigned long long kib = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmPeak: %llu kB", &kib) == 1) break;
  std::fclose(f);
  return static_cast<std::uint64_t>(kib) * 1024;
}

}  // namespace

bool limit_memory(std::uint64_t bytes) {
  if (bytes == 0 || !kAddressSpaceLimited) return false;
  rlimit lim{};
  if (::getrlimit(RLIMIT_AS, &lim) != 0) return false;
  if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < bytes) bytes = lim.rlim_max;
  if (lim.rlim_cur != RLIM_INFINITY && lim.rlim_cur <= bytes) {
    limit_set = lim.rlim_cur;  // a lower limit of the caller's stays
    return true;
  }
  lim.rlim_cur = static_cast<rlim_t>(bytes);
  if (::setrlimit(RLIMIT_AS, &lim) != 0) return false;
  limit_set = bytes;
  return true;
}

// A reader that ran out came close to the limit: what it asked for last did not fit into
// what was left. An eighth of the limit is more than any block a reader asks for at once
// while it grows, and far more than a sound reading leaves unused below a limit of this size.
bool memory_ran_out() {
  if (limit_set == 0) return false;
  const std::uint64_t peak = peak_address_space();
  return peak != 0 && peak >= limit_set - limit_set / 8;
}

}  // namespace kelpo::tools::unpack
