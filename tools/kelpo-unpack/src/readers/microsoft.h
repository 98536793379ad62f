// Microsoft's formats through libmspack: cabinets (also with Quantum, which libarchive does not
// decode), CHM help files, and the single compressed files of SZDD (COMPRESS.EXE, "file.ex_")
// and KWAJ. libmspack reads through an I/O system of ours: the archive by descriptor, and each
// member into the file the run made for it, every block through the run's limits.
#pragma once

#include "exit_code.h"
#include "run.h"

namespace kelpo::tools::unpack {

// The file begins with the signature of a cabinet, a CHM file, SZDD or KWAJ.
bool starts_like_microsoft(int fd);

// Returns nullopt when unpacked; `library_failure` when libmspack does not take the file.
Result read_with_mspack(Run& run, const Failure& library_failure);

}  // namespace kelpo::tools::unpack
