// A pause of whole seconds that lasts its full length even when a signal of
// the host's cuts the sleep short (a handler installed without SA_RESTART).
// It goes through sleep() first, so that tests observe the length asked for;
// sleep() tells of the interruption only through errno (its result rounds the
// time left down), and the rest is slept to the same monotonic deadline.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace qv {

inline void pause_fully(unsigned seconds) {
    const int saved_errno = errno;
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += static_cast<time_t>(seconds);
    errno = 0;
    sleep(seconds);
    if (errno == EINTR) {
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
        }
    }
    errno = saved_errno;
}

}  // namespace qv
