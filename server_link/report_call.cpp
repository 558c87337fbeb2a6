#include "server_link/report_call.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <unistd.h>

#include "qvagent.h"

namespace qv {
namespace {

// The pause lasts its full length even when a signal of the host's cuts the
// sleep short (a handler installed without SA_RESTART). sleep() tells of the
// interruption only through errno: its result rounds the time left down.
void pause_after_failed_attempt() {
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += kRetryPauseSeconds;
    errno = 0;
    sleep(kRetryPauseSeconds);
    if (errno != EINTR) return;
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &end, nullptr) == EINTR) {
    }
}

}  // namespace

bool run_attempts(struct soap* soap, const Attempt& attempt, const ReportLines& lines,
                  const SuccessArgument& success_argument) {
    for (int number = 1; number <= kReportAttempts; ++number) {
        // An endpoint without a host fails in the session's connect.
        if (attempt(soap) == SOAP_OK) {
            if (success_argument) {
                const char* argument = success_argument();
                std::printf(lines.success, argument ? argument : "");
            } else {
                std::puts(lines.success);
            }
            return true;
        }
        soap_print_fault(soap, stderr);
        std::printf(lines.retry, number);
        std::fflush(stdout);
        pause_after_failed_attempt();
    }
    return false;
}

Report::Report(const AttemptLimits& limits) : session_(limits) { GetInfoSOAPInit(); }

}  // namespace qv
