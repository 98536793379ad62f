/*
 * Forwards each child start unchanged to the platform's runner, through one stateless object built
 * on the first call to processes().
 */
#include "core/children.h"

namespace kelpo::core {

namespace {

class Processes final : public Children {
 public:
  int run(std::string_view program, const std::vector<platform::ChildArg>& args,
          std::string* notes) const override {
    return platform::run_child(program, args, notes);
  }
};

}  // namespace

const Children& processes() {
  static const Processes children;
  return children;
}

}  // namespace kelpo::core
