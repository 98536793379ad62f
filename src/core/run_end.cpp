#include "core/run_end.h"

namespace kelpo::core {

void end_run(std::string_view text, int code) { throw RunEnd{std::string(text), code}; }

}  // namespace kelpo::core
