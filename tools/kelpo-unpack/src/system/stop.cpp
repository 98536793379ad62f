/*
 * Defines the stop flag, zero until a signal's number is stored.
 */
#include "system/stop.h"

namespace kelpo::tools::unpack {

volatile std::sig_atomic_t stop_requested = 0;

}  // namespace kelpo::tools::unpack
