// A settable clock for the test program: while an instant is set, time() as
// the library calls it answers that instant instead of the system clock.
#pragma once

#include <ctime>

namespace qvtest {

// 0 gives the real clock back.
void set_clock(time_t now);

// The instant of a UTC calendar time.
time_t utc(int year, int month, int day, int hour, int minute, int second);

}  // namespace qvtest
