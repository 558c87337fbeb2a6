#include "support/own_clock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace qvtest {
namespace {

// The second field of /proc/thread-self/schedstat: nanoseconds spent
// waiting on a run queue; 0 when it cannot be read.
long long run_delay_ns() {
    const int fd = open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[128] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0) return 0;
    char* end = nullptr;
    std::strtoll(text, &end, 10);  // time on a processor
    if (end == text) return 0;
    const char* delay = end;
    const long long ns = std::strtoll(delay, &end, 10);
    return end == delay ? 0 : ns;
}

}  // namespace

long long own_clock_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const long long wall_ns = static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
    return (wall_ns - run_delay_ns()) / 1000000;
}

}  // namespace qvtest
