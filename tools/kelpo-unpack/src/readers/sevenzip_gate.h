// Which files the 7z fallback is worth its two program starts for. A file that no library
// here knew is handed to 7z only when it bears the signature of a format that 7z reads and
// the libraries do not: a plain file named like an archive (a .zip of text, a .docx of data)
// is then "not an archive" at once, in one process. The table below is the one place that
// says which signatures those are (tools/kelpo-unpack/README.md shows it).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "exit_code.h"

namespace kelpo::tools::unpack {

struct Signature {
  std::string_view format;  // as the README names it
  bool from_end;            // offset counts back from the file's end to the bytes' start
  std::uint64_t offset;
  std::string_view bytes;
};

// Every signature, in the order they are tried.
std::span<const Signature> sevenzip_signatures();

// The first signature the file (open, `size` bytes) bears, or nullptr.
const Signature* sevenzip_signature(int fd, std::uint64_t size);

// Whether 7z is to be asked about the file after the libraries failed: always when they knew
// the format but not its method (they said so: it is an archive), otherwise only for a file
// that bears one of the signatures.
bool worth_7z(int fd, std::uint64_t size, const Failure& library_failure);

}  // namespace kelpo::tools::unpack
