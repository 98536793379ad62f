/*
 * Each getter reads the real-time clock afresh and converts it to local time, so a date and a time
 * fetched around midnight may not match.
 */
#include "platform/clock.h"

#include <time.h>

namespace kelpo::platform {

namespace {

struct Now {
  struct tm local {};
  long nanoseconds = 0;
};

Now now() {
  Now n;
  struct timespec ts {};
  clock_gettime(CLOCK_REALTIME, &ts);
  time_t seconds = ts.tv_sec;
  localtime_r(&seconds, &n.local);
  n.nanoseconds = ts.tv_nsec;
  return n;
}

}  // namespace

DosDate get_date() {
  Now n = now();
  return DosDate{n.local.tm_year + 1900, n.local.tm_mon + 1, n.local.tm_mday};
}

DosTime get_time() {
  Now n = now();
  // Hundredths are cut, not rounded: 987654321 ns gives 98.
  return DosTime{n.local.tm_hour, n.local.tm_min, n.local.tm_sec,
                 static_cast<int>(n.nanoseconds / 10000000)};
}

}  // namespace kelpo::platform
