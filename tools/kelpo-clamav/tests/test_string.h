// The test file's text for the kelpo-clamav tests and the build's signature generator; it
// is assembled in KELPO's own header, which kelpo /check uses too.
#pragma once

#include <string>

#include "../../../src/core/test_file.h"

namespace kelpo::clamav {

inline std::string test_virus_text() { return core::anti_virus_test_text(); }

}  // namespace kelpo::clamav
