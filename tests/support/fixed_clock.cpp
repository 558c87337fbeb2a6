#include "support/fixed_clock.h"

namespace {
time_t fixed_now = 0;
}

// The library is linked into the test program, so this definition takes the
// place of libc's for every caller in it.
extern "C" time_t time(time_t* out) noexcept {
    time_t now = fixed_now;
    if (now == 0) {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        now = ts.tv_sec;
    }
    if (out != nullptr) *out = now;
    return now;
}

namespace qvtest {

void set_clock(time_t now) { fixed_now = now; }

time_t utc(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return timegm(&t);
}

}  // namespace qvtest
