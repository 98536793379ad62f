/*
 * Turns the command line into an Options value and works out the quotas that depend on sizes known
 * only later. parse_args() sets the last two arguments aside as ARCHIVE and DEST and feeds the
 * rest to apply_parm(), which looks each one up in a table and stores the parsed number through a
 * member pointer. Errors travel back as text, where an empty string means success. The remaining
 * functions are pure arithmetic on the limits, written so that large values saturate or are
 * refused instead of wrapping round.
 */
#include "options.h"

#include <algorithm>
#include <limits>

namespace kelpo::tools::unpack {

// The defaults are spelled out by hand here, so a changed default in Limits needs the same change
// in this text.
const char* const usage_text =
    "usage: kelpo-unpack [PARM...] ARCHIVE DEST\n"
    "Unpacks ARCHIVE (zip, 7z, rar, lha, cab, tar, cpio, iso9660, xar, ar, ...; the format is\n"
    "found from the content) into the existing directory DEST, as KELPO calls an unpacker.\n"
    "PARMs:\n"
    "  -x, --extract          command word, accepted and ignored\n"
    "  --max-bytes=SIZE       stop when what is made would take more than SIZE bytes of\n"
    "                         disk blocks (default 1G)\n"
    "  --max-entries=N        stop at more than N archive entries (default 100000)\n"
    "  --ratio-min-size=SIZE  the output of the archive may always reach SIZE (default 100M)\n"
    "  --max-ratio=N          ... and beyond it N times the archive's size (default 500)\n"
    "  --min-free=SIZE        stop before DEST's file system has less than SIZE free\n"
    "                         (default 5% of that file system, at most 64M), or less than\n"
    "                         the same share of its inodes\n"
    "  --max-seconds=N        stop after N seconds (default 300)\n"
    "  --max-memory=SIZE      address space this process may take (default 2G)\n"
    "  -h, --help             show this text\n"
    "Each limit may also be given as two words (--max-bytes 2G), the form kelpo.ini needs.\n"
    "SIZE is a number of bytes with an optional K, M, G or T (times 1024 each); 0 switches a\n"
    "limit off. Disk blocks: each directory and file made takes one block of DEST's file\n"
    "system, a file's data its length rounded up to whole blocks; both limits are checked\n"
    "before every directory and file is made.\n"
    "Exit codes: 0 unpacked, 1 not an archive, 2 damaged, 3 encrypted, 4 a limit reached,\n"
    "5 cannot write DEST, 6 bad usage, 7 unsupported method, 8 cannot read ARCHIVE. On any\n"
    "failure everything this run wrote is removed again.\n";

namespace {

// Accepts decimal digits alone: no sign, space or suffix, and not the empty text.
std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps. At 1844674407370955161 a next digit 5 still
    // fits, giving the largest 64-bit number, while a 6 is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// One limit as it is spelled on the command line. The name keeps its '=', which apply_parm() cuts
// off to recognise the two-word form; with_suffix tells whether K, M, G or T may follow the
// number.
struct SizeParm {
  std::string_view name;
  bool with_suffix;
  std::uint64_t Limits::*field;
};

constexpr SizeParm size_parms[] = {
    {"--max-bytes=", true, &Limits::max_bytes},
    {"--max-entries=", false, &Limits::max_entries},
    {"--max-ratio=", false, &Limits::max_ratio},
    {"--ratio-min-size=", true, &Limits::ratio_min_size},
    {"--min-free=", true, &Limits::min_free},
    {"--max-seconds=", false, &Limits::max_seconds},
    {"--max-memory=", true, &Limits::max_memory},
};

// Leaves the limit untouched when the value is bad. shown is the parm as the user typed it, for
// the error text only.
std::string set_limit(const SizeParm& p, std::string_view value, std::string_view shown,
                      Limits& limits) {
  const auto parsed = p.with_suffix ? parse_size(value) : parse_count(value);
  if (!parsed) return "bad value in parm '" + std::string(shown) + "'";
  limits.*p.field = *parsed;
  return {};
}

// Applies the parm at parms[i] to limits; a limit given as two words (KELPO's kelpo.ini
// reader keeps only the text after a line's last '=', so "--max-bytes=2G" cannot be written
// there) also takes parms[i + 1], and i moves past it. Returns an error text, empty when good.
std::string apply_parm(std::span<const std::string> parms, std::size_t& i, Limits& limits) {
  const std::string_view parm = parms[i];
  if (parm == "-x" || parm == "--extract") return {};
  for (const SizeParm& p : size_parms) {
    const std::string_view bare = p.name.substr(0, p.name.size() - 1);
    if (parm == bare) {
      // parms ends before ARCHIVE and DEST, so a limit missing its value is reported here and does
      // not swallow the archive's name.
      if (i + 1 >= parms.size()) return "parm '" + std::string(parm) + "' needs a value";
      ++i;
      return set_limit(p, parms[i], std::string(parm) + " " + parms[i], limits);
    }
    // The '=' is part of the match, so "--max-bytesX=1" fits no entry and ends as an unknown parm.
    if (parm.starts_with(p.name)) return set_limit(p, parm.substr(p.name.size()), parm, limits);
  }
  return "unknown parm '" + std::string(parm) + "'";
}

}  // namespace

// "64K" becomes unit 1024 and text "64", so 65536. A lone "K" leaves an empty text, which
// parse_count() refuses.
std::optional<std::uint64_t> parse_size(std::string_view text) {
  std::uint64_t unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 'k': case 'K': unit = kKiB; break;
      case 'm': case 'M': unit = kMiB; break;
      case 'g': case 'G': unit = kGiB; break;
      case 't': case 'T': unit = 1024 * kGiB; break;
      default: break;
    }
    if (unit != 1) text.remove_suffix(1);
  }
  const auto count = parse_count(text);
  // Dividing the maximum by the unit finds an overflow before it happens: 16777215T is accepted,
  // 16777216T would be 2^64 and is refused.
  if (!count || *count > std::numeric_limits<std::uint64_t>::max() / unit) return std::nullopt;
  return *count * unit;
}

// Only the default marker is turned into a share; an explicit value, 0 included, passes through.
// The divisor is 100 / 5 = 20, so 1 GiB gives about 51 MiB, while 10 GiB would give 512 MiB and is
// capped at 64 MiB.
std::uint64_t min_free_for(std::uint64_t min_free, std::uint64_t fs_size) {
  if (min_free != kMinFreeShare) return min_free;
  return std::min(fs_size / (100 / kMinFreePercent), kMinFreeCap);
}

std::uint64_t min_free_inodes_for(std::uint64_t min_free_bytes, std::uint64_t fs_size,
                                  std::uint64_t fs_inodes) {
  if (fs_inodes == 0 || fs_size == 0 || min_free_bytes == 0) return 0;
  // A reserve as large as the file system keeps every inode, and the share below can then not
  // exceed fs_inodes.
  if (min_free_bytes >= fs_size) return fs_inodes;
  // min_free_bytes < fs_size, so the product fits in 128 bits and the share below 1.
  const unsigned __int128 share =
      static_cast<unsigned __int128>(fs_inodes) * min_free_bytes + (fs_size - 1);
  // Adding fs_size - 1 beforehand rounds up. With 100 inodes, 64 bytes to keep and a size of 1000,
  // (6400 + 999) / 1000 gives 7, not 6.
  return static_cast<std::uint64_t>(share / fs_size);
}

std::uint64_t ratio_quota(const Limits& limits, std::uint64_t archive_size) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (limits.max_ratio == 0) return kMax;
  // Saturates where the product would overflow. By default a 1 MiB archive gets 500 MiB, while a
  // 100 KiB one would get about 49 MiB and is raised to the 100 MiB floor.
  const std::uint64_t by_factor =
      archive_size > kMax / limits.max_ratio ? kMax : archive_size * limits.max_ratio;
  return std::max(limits.ratio_min_size, by_factor);
}

ParsedArgs parse_args(std::span<const std::string> args) {
  ParsedArgs result;
  // Help counts only as the sole argument; in front of two others it is an unknown parm.
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    result.help = true;
    return result;
  }
  if (args.size() < 2) {
    result.error = "ARCHIVE and DEST are missing (see --help)";
    return result;
  }
  Options options;
  // The last two arguments are split off by position, so even an archive named "-x" is taken as a
  // name.
  const auto parms = args.first(args.size() - 2);
  for (std::size_t i = 0; i < parms.size(); ++i) {
    // i goes by reference because a two-word limit uses up the next element too. When a limit is
    // repeated, the last one wins.
    result.error = apply_parm(parms, i, options.limits);
    if (!result.error.empty()) return result;
  }
  options.archive = args[args.size() - 2];
  options.dest = args[args.size() - 1];
  if (options.archive.empty() || options.dest.empty()) {
    result.error = "ARCHIVE and DEST must not be empty";
    return result;
  }
  // Reached only when every check passed, so options is set exactly when error is empty and help
  // is false.
  result.options = std::move(options);
  return result;
}

}  // namespace kelpo::tools::unpack
