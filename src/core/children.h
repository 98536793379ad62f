// The children a job starts: the unpackers and the scanner.
//
// The run starts them as processes (platform/child.h). The job's logic reaches them only
// through this seam, so that its unit tests can give children that act in-process on the
// work directory: the nesting, the budgets and the verdicts are then tested without
// processes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/child.h"

namespace kelpo::core {

class Children {
 public:
  virtual ~Children() = default;
  // Runs `program` with `args` and returns its errorlevel (platform::run_child's codes);
  // what it wrote to its notes channel is put in `notes`.
  virtual int run(std::string_view program, const std::vector<platform::ChildArg>& args,
                  std::string* notes) const = 0;
};

// The children as processes.
const Children& processes();

}  // namespace kelpo::core
