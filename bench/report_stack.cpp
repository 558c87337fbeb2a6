// The smallest stack on which one report succeeds: bisection over stack
// sizes, each trial a forked process that makes one storage report on a
// thread whose stack has that size with a guard page below it (a trial that
// needs more stack dies on the guard page).
//
//   report_stack [MAX_BYTES]   (bench/stack.sh runs it in the sandbox, natively or under qemu)
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "bench_report.h"
#include "stdsoap2.h"
#include "support/small_stack.h"

namespace {

bool report_fits(bench::ReportBench& bench, std::size_t stack_bytes) {
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        bool ran = qvtest::run_on_small_stack(stack_bytes, [&] { bench.library_report(); });
        _exit(ran ? 0 : 2);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t step = 1024;
    std::size_t fits = argc > 1 ? std::strtoul(argv[1], nullptr, 0) : 512 * 1024;
    std::size_t fails = step;
    bench::ReportBench bench;
    if (!report_fits(bench, fits)) {
        std::fprintf(stderr, "a report does not succeed even on %zu bytes of stack\n", fits);
        return 1;
    }
    while (fits - fails > step) {
        std::size_t middle = (fits + fails) / 2 / step * step;
        (report_fits(bench, middle) ? fits : fails) = middle;
    }
    std::fprintf(stderr, "sizeof(struct soap): %zu bytes\n", sizeof(struct soap));
    std::fprintf(stderr, "smallest stack on which a report succeeds: %zu bytes (%zu fails)\n", fits, fails);
    return 0;
}
