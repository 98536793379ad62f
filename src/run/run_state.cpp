/*
 * Gives every caller the same state, built on the first call.
 */
#include "run/run_state.h"

namespace kelpo::run {

RunState& run_state() {
  static RunState state;
  return state;
}

}  // namespace kelpo::run
