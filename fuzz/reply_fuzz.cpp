// The server's HTTP reply to a report call (status line, headers, body),
// read through SoapSession's own receive path (support/served_reply.h). The
// first byte picks the call: even the storage report, odd the all-logs
// signal (second binding), whose Status text the library hands back.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "server_link/bounded_transport.h"
#include "server_link/soap_session.h"
#include "support/served_reply.h"

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "reply_fuzz: %s\n", what);
        std::abort();
    }
}

// What a successful reply may hand over, whatever the server sent.
void check_result(const ns1__HBRespond* result) {
    if (result == nullptr) return;
    if (result->Status)
        check(std::strlen(result->Status) <= static_cast<size_t>(qv::kReplyMaxText), "Status over the text limit");
    if (result->Parameter) {
        check(result->Parameter->__sizestring >= 0, "negative list size");
        check(static_cast<size_t>(result->Parameter->__sizestring) <= qv::kReplyMaxItems, "list over the limit");
        check(result->Parameter->__sizestring == 0 || result->Parameter->string != nullptr, "list without entries");
        for (int i = 0; i < result->Parameter->__sizestring; ++i)
            if (result->Parameter->string[i])
                check(std::strlen(result->Parameter->string[i]) <= static_cast<size_t>(qv::kReplyMaxText),
                      "list entry over the text limit");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const bool all_logs = data[0] & 1;
    static FILE* devnull = std::fopen("/dev/null", "w");
    qvtest::read_served_reply(
        reinterpret_cast<const char*>(data + 1), size - 1, all_logs, [](const qvtest::ReplyRead& read) {
            if (read.rc == SOAP_OK) {
                // Only these statuses carry a SOAP reply (0: the reply had no HTTP head).
                const int status = read.soap->status;
                check(status == 0 || (status >= 200 && status <= 299) || status == 400 || status == 500,
                      "success with an HTTP status that carries no reply");
                check_result(read.result);
            } else {
                soap_print_fault(read.soap, devnull);
            }
            check(qv::transport(read.soap).received <= qv::kReplyMaxBytes, "read past the reply limit");
        });
    return 0;
}
