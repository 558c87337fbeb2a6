#include "server_link/report_call.h"

#include <cstdio>

#include <unistd.h>

#include "qvagent.h"
#include "soapH.h"

namespace qv {
namespace {

// With no host in the endpoint the runtime would write the request to
// standard output and wait for a reply on standard input; fail instead.
bool endpoint_has_host(struct soap* soap) {
    soap_set_endpoint(soap, endpoint());
    return soap->host[0] != '\0';
}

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
        int rc;
        if (endpoint_has_host(soap)) {
            rc = attempt(soap, call);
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
        print_fault(soap);
        std::printf(lines.retry, number);
        std::fflush(stdout);
        sleep(kRetryPauseSeconds);
    }
    return false;
}

Report::Report(const AttemptLimits& limits) : session_(limits) { GetInfoSOAPInit(); }

}  // namespace qv
