// Date and time of day, in local time.
#pragma once

namespace kelpo::platform {

struct DosDate {
  int year = 0;   // four digits
  int month = 0;  // 1 to 12
  int day = 0;    // 1 to 31
};

struct DosTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int hundredths = 0;  // from the real-time clock
};

DosDate get_date();
DosTime get_time();

}  // namespace kelpo::platform
