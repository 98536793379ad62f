// The runtime of archive processing.
#pragma once

#include "platform/clock.h"

namespace kelpo::run {

struct Runtime {
  int minutes = 0;
  int seconds = 0;
};

// Hundredths of a second since midnight.
int hundredths_since_midnight(const platform::DosTime& t);

// Minutes (not reduced modulo 60) and seconds between two readings. A run that passes
// midnight has an end below its start: one day is added, so the runtime is never negative.
Runtime runtime_between(const platform::DosTime& start, const platform::DosTime& end);

}  // namespace kelpo::run
