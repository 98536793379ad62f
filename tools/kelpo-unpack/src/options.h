// The command line of kelpo-unpack: parms first (from KELPO's kelpo.ini), ARCHIVE and DEST
// last, as KELPO calls every unpacker.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelpo::tools::unpack {

constexpr std::uint64_t kKiB = 1024;
constexpr std::uint64_t kMiB = 1024 * kKiB;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// min_free's default: a share of DEST's file system, so that a small tmpfs work directory
// can still be used, capped so that a large disk is not asked for gigabytes.
constexpr std::uint64_t kMinFreeShare = ~std::uint64_t{0};
constexpr std::uint64_t kMinFreePercent = 5;
constexpr std::uint64_t kMinFreeCap = 64 * kMiB;

// The free space to keep on a file system of `fs_size` bytes.
std::uint64_t min_free_for(std::uint64_t min_free, std::uint64_t fs_size);

// The free inodes to keep beside `min_free_bytes` on a file system of `fs_size` bytes and
// `fs_inodes` inodes: the same share of its inodes (rounded up), or none on a file system
// that counts no inodes.
std::uint64_t min_free_inodes_for(std::uint64_t min_free_bytes, std::uint64_t fs_size,
                                  std::uint64_t fs_inodes);

// A value of 0 switches a limit off.
struct Limits {
  std::uint64_t max_bytes = 1 * kGiB;       // bytes written in all
  std::uint64_t max_entries = 100000;       // archive entries of any kind
  // The quota of one archive's output: always up to ratio_min_size (the floor), and beyond
  // it up to max_ratio (the factor) times the archive's size, whichever is larger.
  std::uint64_t max_ratio = 500;
  std::uint64_t ratio_min_size = 100 * kMiB;
  std::uint64_t min_free = kMinFreeShare;   // free space DEST's file system keeps
  std::uint64_t max_seconds = 300;          // wall-clock time of the whole run
  std::uint64_t max_memory = 2 * kGiB;      // address space of kelpo-unpack's own process
};

struct Options {
  Limits limits;
  std::string archive;
  std::string dest;
};

struct ParsedArgs {
  std::optional<Options> options;  // set when the arguments make a run
  bool help = false;               // --help alone: show the usage text, exit 0
  std::string error;               // otherwise: why the command line is bad
};

// The bytes an archive of `archive_size` bytes may write under the quota rule; the largest
// number when the rule is off (max_ratio 0).
std::uint64_t ratio_quota(const Limits& limits, std::uint64_t archive_size);

// args excludes the program name.
ParsedArgs parse_args(std::span<const std::string> args);

// "123", "64K", "1m", "2G", "1T" (binary multiples); nullopt when malformed or too large.
std::optional<std::uint64_t> parse_size(std::string_view text);

extern const char* const usage_text;

}  // namespace kelpo::tools::unpack
