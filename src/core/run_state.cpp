/*
 * Keeps one RunState, built on the first call and shared by reference.
 */
#include "core/run_state.h"

namespace kelpo::core {

RunState& run_state() {
  static RunState state;
  return state;
}

}  // namespace kelpo::core
