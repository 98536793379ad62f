#include "options.h"

#include <limits>

namespace kelpo::tools::unpack {

const char* const usage_text =
    "usage: kelpo-unpack [PARM...] ARCHIVE DEST\n"
    "Unpacks ARCHIVE (zip, 7z, rar, lha, cab, tar, cpio, iso9660, xar, ar, ...; the format is\n"
    "found from the content) into the existing directory DEST, as KELPO calls an unpacker.\n"
    "PARMs:\n"
    "  -x, --extract          command word, accepted and ignored\n"
    "  --max-bytes=SIZE       stop when more than SIZE bytes would be written (default 1G)\n"
    "  --max-entries=N        stop at more than N archive entries (default 100000)\n"
    "  --max-ratio=N          stop when more than N bytes are written per archive byte ...\n"
    "  --ratio-min-size=SIZE  ... once more than SIZE bytes were written (defaults 100, 1M)\n"
    "  --min-free=SIZE        stop before DEST's file system has less than SIZE free (64M)\n"
    "  -h, --help             show this text\n"
    "SIZE is a number of bytes with an optional K, M, G or T (times 1024 each); 0 switches a\n"
    "limit off.\n"
    "Exit codes: 0 unpacked, 1 not an archive or unsupported, 2 damaged, 3 encrypted,\n"
    "4 a limit reached, 5 cannot write DEST, 6 bad usage. On any failure everything this run\n"
    "wrote is removed again.\n";

namespace {

std::optional<std::uint64_t> parse_count(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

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
};

// Applies one parm to limits; returns an error text, empty when the parm is good.
std::string apply_parm(std::string_view parm, Limits& limits) {
  if (parm == "-x" || parm == "--extract") return {};
  for (const SizeParm& p : size_parms) {
    if (!parm.starts_with(p.name)) continue;
    const std::string_view value = parm.substr(p.name.size());
    const auto parsed = p.with_suffix ? parse_size(value) : parse_count(value);
    if (!parsed) return "bad value in parm '" + std::string(parm) + "'";
    limits.*p.field = *parsed;
    return {};
  }
  return "unknown parm '" + std::string(parm) + "'";
}

}  // namespace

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
  if (!count || *count > std::numeric_limits<std::uint64_t>::max() / unit) return std::nullopt;
  return *count * unit;
}

ParsedArgs parse_args(std::span<const std::string> args) {
  ParsedArgs result;
  if (args.size() == 1 && (args[0] == "-h" || args[0] == "--help")) {
    result.help = true;
    return result;
  }
  if (args.size() < 2) {
    result.error = "ARCHIVE and DEST are missing (see --help)";
    return result;
  }
  Options options;
  for (const std::string& parm : args.first(args.size() - 2)) {
    result.error = apply_parm(parm, options.limits);
    if (!result.error.empty()) return result;
  }
  options.archive = args[args.size() - 2];
  options.dest = args[args.size() - 1];
  if (options.archive.empty() || options.dest.empty()) {
    result.error = "ARCHIVE and DEST must not be empty";
    return result;
  }
  result.options = std::move(options);
  return result;
}

}  // namespace kelpo::tools::unpack
