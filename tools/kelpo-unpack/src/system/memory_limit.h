// The bound on kelpo-unpack's own memory (--max-memory): an address-space limit on this
// process, set before any archive is read, so that a reader that allocates without end (an
// archive that decompresses to itself, looping continuation records) fails an allocation
// instead of drawing the kernel's OOM killer onto the machine.
#pragma once

#include <cstdint>

namespace kelpo::tools::unpack {

// AddressSanitizer reserves terabytes of address space for its shadow memory at start-up, so
// an address-space limit would only break that build: there the limit is not set.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSpaceLimited = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSpaceLimited = false;
#else
inline constexpr bool kAddressSpaceLimited = true;
#endif
#else
inline constexpr bool kAddressSpaceLimited = true;
#endif

// Lowers the soft RLIMIT_AS to `bytes` (0: leaves it as it is). The hard limit stays, so the
// 7z fallback's child can still be given its own limit. False when it could not be set.
bool limit_memory(std::uint64_t bytes);

// Whether an allocation of this process failed since the limit was set: a reader that runs
// out of memory may say no more than that the archive is not one it knows.
bool memory_ran_out();

}  // namespace kelpo::tools::unpack
