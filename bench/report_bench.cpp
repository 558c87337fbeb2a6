// Cost of one report on loopback: the library's report call against the
// development server, side by side with the raw-socket floor and the floor
// that makes the library's own system calls (bench_report.h), in wall time
// and CPU time (user and system). The CPU ratios are paired: each run of the
// library is set against the floors' runs beside it, and the median and
// range of those ratios are given, since the machine's load moves a single
// run's figure by more than a lever saves.
//
//   report_bench [REPORTS] [RUNS]   (run inside tools/sandbox.sh; see bench/run.sh)
//   REPORTS per side (default 2000) in RUNS runs each (default 20)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench_report.h"
#include "figures.h"

using bench::Figures;
using bench::measure;

namespace {

struct Side {
    const char* name;
    void (bench::ReportBench::*one)();
    Figures total;
    std::vector<double> cpu;  // CPU seconds of each run
};

double median_of(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The median and range of the per-run ratios of a's CPU time to b's, and the
// median of the per-run differences, per report: what a costs beyond b.
void print_ratios(const char* title, const Side& a, const Side& b, int per_run) {
    std::vector<double> ratios, differences;
    for (size_t i = 0; i < a.cpu.size(); ++i) {
        ratios.push_back(a.cpu[i] / b.cpu[i]);
        differences.push_back(1e6 * (a.cpu[i] - b.cpu[i]) / per_run);
    }
    std::fprintf(stderr, "CPU per report, %s: median %.2f, range %.2f-%.2f over %zu paired runs (%.1f us more)\n",
                 title, median_of(ratios), *std::min_element(ratios.begin(), ratios.end()),
                 *std::max_element(ratios.begin(), ratios.end()), ratios.size(), median_of(differences));
}

}  // namespace

int main(int argc, char** argv) {
    const int reports = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 20;
    if (runs < 1 || reports < runs) {
        std::fprintf(stderr, "usage: report_bench [REPORTS] [RUNS], REPORTS >= RUNS >= 1\n");
        return 2;
    }
    const int per_run = reports / runs;
    bench::ReportBench bench;

    Side sides[] = {{"library report call", &bench::ReportBench::library_report, {}, {}},
                    {"raw socket (floor)", &bench::ReportBench::raw_report, {}, {}},
                    {"system calls (floor)", &bench::ReportBench::syscall_report, {}, {}}};
    const int count = sizeof sides / sizeof sides[0];
    // The runs alternate, and every other round in the reverse order, so that
    // no side always runs first or last in the machine's state.
    for (int run = 0; run < runs; ++run)
        for (int k = 0; k < count; ++k) {
            Side& side = sides[run % 2 ? count - 1 - k : k];
            Figures f = measure(per_run, [&] { (bench.*side.one)(); });
            side.total.add(f);
            side.cpu.push_back(f.cpu_seconds());
        }

    const int n = per_run * runs;
    std::fprintf(stderr, "%-22s %10s %16s %10s %10s\n", "client", "reports/s", "CPU us/report", "user us", "system us");
    for (const Side& side : sides) {
        const Figures& f = side.total;
        std::fprintf(stderr, "%-22s %10.0f %16.1f %10.1f %10.1f\n", side.name, n / f.seconds, 1e6 * f.cpu_seconds() / n,
                     1e6 * f.user_seconds / n, 1e6 * f.system_seconds / n);
    }
    std::fprintf(stderr, "%d runs of %d reports a side\n", runs, per_run);
    print_ratios("library / floor", sides[0], sides[1], per_run);
    print_ratios("library / system-call floor", sides[0], sides[2], per_run);
    return 0;
}
