// Cost of one report on loopback: the library's report call against the
// development server, side by side with the raw-socket floor (bench_report.h),
// in wall time and CPU time (user and system).
//
//   report_bench [REPORTS]     (run inside tools/sandbox.sh; see bench/run.sh)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "bench_report.h"

namespace {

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

double seconds_of(const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; }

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

}  // namespace

int main(int argc, char** argv) {
    const int reports = argc > 1 ? std::atoi(argv[1]) : 2000;
    bench::ReportBench bench;

    // Interleave rounds so that both sides see the same machine state.
    Figures lib, floor;
    for (int round = 0; round < 4; ++round) {
        lib.add(measure(reports / 4, [&] { bench.library_report(); }));
        floor.add(measure(reports / 4, [&] { bench.raw_report(); }));
    }

    const int n = (reports / 4) * 4;
    std::fprintf(stderr, "%-22s %10s %16s %10s %10s\n", "client", "reports/s", "CPU us/report", "user us", "system us");
    for (const auto& [name, f] : {std::pair<const char*, Figures>{"library report call", lib}, {"raw socket (floor)", floor}})
        std::fprintf(stderr, "%-22s %10.0f %16.1f %10.1f %10.1f\n", name, n / f.seconds, 1e6 * f.cpu_seconds() / n,
                     1e6 * f.user_seconds / n, 1e6 * f.system_seconds / n);
    std::fprintf(stderr, "CPU per report: library / floor = %.2f\n", lib.cpu_seconds() / floor.cpu_seconds());
    return 0;
}
