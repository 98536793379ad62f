// The 7-Zip fallback: formats and methods that no library here reads (ARJ, zip's deflate64,
// implode and shrink, NSIS, wim, squashfs, MSI, disk images, 7z's newer filters) are read by
// Debian's 7z. It is never trusted: a listing pass first holds the archive's declared entries
// and sizes against the limits, 7z then writes into a private 0700 directory at the top of
// DEST (so on DEST's file system) under resource limits and a deadline, and every regular file
// it made is copied into DEST through the same name rewriting, O_EXCL creation and limits as
// libarchive's members. Links, devices, FIFOs and sockets it made are dropped and reported;
// the private directory is removed on every way out.
#pragma once

#include <optional>

#include "exit_code.h"
#include "run.h"

namespace kelpo::tools::unpack {

// Reads the archive with 7z. Returns nullopt when it was unpacked; `library_failure` when 7z
// is not there or does not know the archive either; otherwise why 7z could not unpack it.
Result read_with_7z(Run& run, const Failure& library_failure);

}  // namespace kelpo::tools::unpack
