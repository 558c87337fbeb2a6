// Cost of one report on loopback: the library's report call against the
// development server, side by side with the raw-socket floor (bench_report.h),
// in wall time and CPU time (user and system).
//
//   report_bench [REPORTS]     (run inside tools/sandbox.sh; see bench/run.sh)
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "bench_report.h"
#include "figures.h"

using bench::Figures;
using bench::measure;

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
    for (const auto& [name, f] :
         {std::pair<const char*, Figures>{"library report call", lib}, {"raw socket (floor)", floor}})
        std::fprintf(stderr, "%-22s %10.0f %16.1f %10.1f %10.1f\n", name, n / f.seconds, 1e6 * f.cpu_seconds() / n,
                     1e6 * f.user_seconds / n, 1e6 * f.system_seconds / n);
    std::fprintf(stderr, "CPU per report: library / floor = %.2f\n", lib.cpu_seconds() / floor.cpu_seconds());
    return 0;
}
