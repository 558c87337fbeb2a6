#include "server_link/report_call.h"

#include <cerrno>
#include <cstdio>
#include <ctime>

#include <unistd.h>

#include "platform/full_pause.h"
#include "soapH.h"

namespace qv {
namespace {

void pause_after_failed_attempt() { pause_fully(kRetryPauseSeconds); }

// The runtime's fault report reads a fault record and its detail, which the
// runtime makes on demand; when memory is so short that they cannot be made,
// it would dereference a null record, so the same report is written here
// with what is known.
bool fault_record_ready(struct soap* soap) {
    soap_fault(soap);
    SOAP_ENV__Fault* fault = soap->fault;
    if (fault == nullptr) return false;
    SOAP_ENV__Detail*& detail = soap->version == 2 ? fault->SOAP_ENV__Detail : fault->detail;
    if (detail == nullptr) detail = soap_new_SOAP_ENV__Detail(soap, -1);
    return detail != nullptr;
}

void print_fault(struct soap* soap) {
    if (fault_record_ready(soap)) {
        soap_print_fault(soap, stderr);
        return;
    }
    std::fprintf(stderr, "Error %d fault is internal [no subcode]\n\"%s\"\nDetail: [no detail]\n", soap->error,
                 soap->error == SOAP_EOM ? "Out of memory" : "[no reason]");
}

}  // namespace

bool run_attempts(struct soap* soap, Attempt attempt, void* call, const ReportLines& lines,
                  const SuccessArgument& success_argument) {
    for (int number = 1; number <= kReportAttempts; ++number) {
        store_whole_request(soap);
        // An endpoint without a host fails in the session's connect.
        if (attempt(soap, call) == SOAP_OK) {
            if (success_argument) {
                const char* argument = success_argument();
                std::printf(lines.success, argument ? argument : "");
            } else {
                std::puts(lines.success);
            }
            return true;
        }
        print_fault(soap);
        std::printf(lines.retry, number);
        std::fflush(stdout);
        pause_after_failed_attempt();
    }
    return false;
}

Report::Report(const AttemptLimits& limits) : session_(limits) { rebuild_endpoint(); }

Report::Report(AsBuiltEndpoint, const AttemptLimits& limits) : session_(limits) {}

}  // namespace qv
