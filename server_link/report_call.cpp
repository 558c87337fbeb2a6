#include "server_link/report_call.h"

#include <cstdio>

#include <unistd.h>

#include "qvagent.h"

namespace qv {
namespace {

// With no host in the endpoint the runtime would write the request to
// standard output and wait for a reply on standard input; fail instead.
bool endpoint_has_host(struct soap* soap) {
    soap_set_endpoint(soap, endpoint());
    return soap->host[0] != '\0';
}

}  // namespace

bool run_attempts(struct soap* soap, const Attempt& attempt, const ReportLines& lines,
                  const SuccessArgument& success_argument) {
    for (int number = 1; number <= kReportAttempts; ++number) {
        int rc;
        if (endpoint_has_host(soap)) {
            rc = attempt(soap);
        } else {
            rc = soap_set_sender_error(soap, "No server address", "the management server's address is not set",
                                       SOAP_TCP_ERROR);
        }
        if (rc == SOAP_OK) {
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
        sleep(kRetryPauseSeconds);
    }
    return false;
}

Report::Report(const AttemptLimits& limits) : session_(limits) { GetInfoSOAPInit(); }

}  // namespace qv
