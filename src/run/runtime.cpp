/*
 * Subtracts two clock readings in hundredths of a second, then cuts the result to whole seconds.
 */
#include "run/runtime.h"

#include <cstdint>

namespace kelpo::run {

namespace {

constexpr int32_t hundredths_per_day = 24 * 60 * 60 * 100;

}  // namespace

int hundredths_since_midnight(const platform::DosTime& t) {
  return ((t.hour * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths;
}

Runtime runtime_between(const platform::DosTime& start, const platform::DosTime& end) {
  int32_t elapsed = hundredths_since_midnight(end) - hundredths_since_midnight(start);
  // From 23:59:30 to 0:00:15 is -8635500; a day added gives 4500, so 0 minutes 45 seconds. Whole
  // days are not counted.
  if (elapsed < 0) elapsed += hundredths_per_day;
  return Runtime{(elapsed / 100) / 60, (elapsed / 100) % 60};
}

}  // namespace kelpo::run
