// The bound on kelpo-unpack's own memory, in processes of their own (the limit would stay on
// the test program): an allocation beyond it fails, and a run can tell afterwards that it was
// the limit that ended its reader.
#include "system/memory_limit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace kelpo::tools::unpack {
namespace {

// Runs `body` in a forked process; its exit code.
int in_own_process(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

constexpr std::uint64_t kLimit = 256ULL << 20;

TEST(MemoryLimit, AReaderThatRunsOutIsToldFromOneThatDidNot) {
  if (!kAddressSpaceLimited) GTEST_SKIP() << "the sanitizer build sets no address-space limit";
  // Sound: the limit is set and nothing comes near it.
  EXPECT_EQ(in_own_process([] { return !limit_memory(kLimit) ? 10 : memory_ran_out() ? 11 : 0; }),
            0);
  // A reader that grows in blocks until an allocation fails, as a looping reader does.
  EXPECT_EQ(in_own_process([] {
              if (!limit_memory(kLimit)) return 10;
              std::vector<void*> blocks;
              for (int i = 0; i < 4096; ++i) {
                void* p = std::malloc(1 << 20);
                if (!p) return memory_ran_out() ? 0 : 11;
                blocks.push_back(p);
              }
              return 12;  // never ran out
            }),
            0);
  // Off: no limit, and nothing is ever said to have run out.
  EXPECT_EQ(in_own_process([] { return limit_memory(0) ? 10 : memory_ran_out() ? 11 : 0; }), 0);
}

}  // namespace
}  // namespace kelpo::tools::unpack
