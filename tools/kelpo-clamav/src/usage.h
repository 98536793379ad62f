// kelpo-clamav's command line: the two calls KELPO makes of its scanner.
//   TARGET /command /nomem            scan of the work directory (TARGET may end in \*.*)
//   *.* /noboot /nofile /silent       memory scan
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelpo::clamav {

enum class Mode { work_dir, memory };

struct Call {
  bool ok = false;
  Mode mode = Mode::work_dir;
  std::string target;  // the directory to scan as the argument named it, in host form
  std::string error;   // why the command line is not a call of ours, when !ok
};

// Splits the arguments (without argument 0) into options and the target. Options are
// compared without regard to case; /nofile makes it the memory scan.
Call parse_arguments(const std::vector<std::string_view>& args);

// The directory a target names: a trailing "\*.*" or "/*.*" is cut off (both mean that
// directory), a DOS form (drive prefix or backslashes) is mapped to the host. Empty when
// it names another drive.
std::string target_directory(std::string_view target);

}  // namespace kelpo::clamav
