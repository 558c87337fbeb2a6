// A fixed number of reports, or of either floor's exchanges, after the
// warm-up: the program that bench/target_instructions.sh counts under qemu's
// block log. The exchanges lie between two calls of count_mark, which the
// count finds by name, so that the dev server's start (a wait of varying
// length) stays out; two runs with different numbers of exchanges then differ
// by exactly that many. Unlike report_instructions it needs no valgrind, and
// builds for the player.
//
//   report_count library|floor|syscalls N   (run inside tools/sandbox.sh)
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench_report.h"

// Where the counted exchanges begin and end: a call the block log names.
extern "C" __attribute__((noinline, used)) void count_mark() { asm volatile(""); }

int main(int argc, char** argv) {
    const char* mode = argc > 2 ? argv[1] : "";
    const int n = argc > 2 ? std::atoi(argv[2]) : -1;
    void (bench::ReportBench::*one)() = nullptr;
    if (std::strcmp(mode, "library") == 0) one = &bench::ReportBench::library_report;
    if (std::strcmp(mode, "floor") == 0) one = &bench::ReportBench::raw_report;
    if (std::strcmp(mode, "syscalls") == 0) one = &bench::ReportBench::syscall_report;
    if (one == nullptr || n < 0) {
        std::fprintf(stderr, "usage: report_count library|floor|syscalls N\n");
        return 2;
    }
    bench::ReportBench bench;  // its first report warms up, the same in every run
    count_mark();
    for (int i = 0; i < n; ++i) (bench.*one)();
    count_mark();
    return 0;
}
