// Wall time and CPU time (user and system) of a piece of work, from the
// process's own resource usage: the development server, a child process, is
// not counted.
#pragma once

#include <sys/resource.h>

#include <chrono>

namespace bench {

struct Figures {
    double seconds = 0;
    double user_seconds = 0;
    double system_seconds = 0;
    double cpu_seconds() const { return user_seconds + system_seconds; }
    void add(const Figures& f) {
        seconds += f.seconds;
        user_seconds += f.user_seconds;
        system_seconds += f.system_seconds;
    }
};

inline double seconds_of(const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; }

template <typename Fn>
Figures measure(int n, Fn&& one) {
    auto start = std::chrono::steady_clock::now();
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    for (int i = 0; i < n; ++i) one();
    getrusage(RUSAGE_SELF, &after);
    Figures f;
    f.user_seconds = seconds_of(after.ru_utime) - seconds_of(before.ru_utime);
    f.system_seconds = seconds_of(after.ru_stime) - seconds_of(before.ru_stime);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return f;
}

}  // namespace bench
