// A check of the CRC-32 and length that close every gzip member. libarchive decodes gzip
// but skips those trailers, so a gzip-compressed archive with a changed byte in a stored
// block would otherwise unpack as sound.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kelpo::tools::unpack {

bool starts_with_gzip(int fd);

// Inflates the whole file (read with pread, nothing kept) and returns why it is damaged, or
// nullopt when every member is sound. The check gives up, and returns nullopt, once more than
// max_output bytes came out: a run that got this far wrote everything the archive holds.
std::optional<std::string> gzip_damage(int fd, std::uint64_t max_output);

}  // namespace kelpo::tools::unpack
