// User-space instructions per report, counted by callgrind: the library's
// report call, the raw-socket floor and the floor that makes the library's
// own system calls (bench_report.h), each over the same
// number of reports, each in a callgrind dump of its own. Instruction counts
// do not move with the load of a shared machine, unlike times.
//
//   valgrind --tool=callgrind --collect-atstart=no report_instructions [REPORTS]
//   (bench/instructions.sh runs it in the sandbox and prints the figures)
#include <valgrind/callgrind.h>

#include <cstdio>
#include <cstdlib>

#include "bench_report.h"

namespace {

template <typename Fn>
void counted(const char* name, int n, Fn&& one) {
    CALLGRIND_ZERO_STATS;
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < n; ++i) one();
    CALLGRIND_TOGGLE_COLLECT;
    CALLGRIND_DUMP_STATS_AT(name);
}

}  // namespace

int main(int argc, char** argv) {
    const int reports = argc > 1 ? std::atoi(argv[1]) : 200;
    bench::ReportBench bench;  // its first report warms up outside the counts
    counted("library", reports, [&] { bench.library_report(); });
    counted("floor", reports, [&] { bench.raw_report(); });
    counted("syscalls", reports, [&] { bench.syscall_report(); });
    std::fprintf(stderr, "reports=%d\n", reports);
    return 0;
}
