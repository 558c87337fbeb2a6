// The server's HTTP reply to a report call (status line, headers, body),
// read through SoapSession's own receive path: the bytes come from one end
// of a socket pair instead of a server. The first byte picks the call: even
// the storage report, odd the all-logs signal (second binding), whose Status
// text the library hands back.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "server_link/soap_session.h"
#include "soapStub.h"

namespace {

const char kEndpoint[] = "http://127.0.0.1:1/qvserver/doruzavaravi.asmx";
int reply_fd = -1;

int connect_to_reply(struct soap* soap, const char*, const char*, int) {
    qv::start_attempt(soap);
    soap->socket = dup(reply_fd);
    return soap_valid_socket(soap->socket) ? SOAP_OK : SOAP_TCP_ERROR;
}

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
    ++data;
    --size;
    static FILE* devnull = std::fopen("/dev/null", "w");

    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
    fcntl(pair[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    while (written < size) {
        ssize_t n = write(pair[1], data + written, size - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    shutdown(pair[1], SHUT_WR);
    reply_fd = pair[0];
    {
        qv::SoapSession session({1000, 1000, 5000});
        struct soap* soap = session.get();
        soap->fconnect = connect_to_reply;
        char device[] = "F1";
        int rc;
        const ns1__HBRespond* result = nullptr;
        if (all_logs) {
            ns1__Player_USCOREGetAllLogs record;
            record.DeviceName = device;
            record.OnOff = 1;
            _ns1__GetPlayerAllLogs request;
            request.PlayerGetAllLogs = &record;
            _ns1__GetPlayerAllLogsResponse response;
            rc = soap_call___ns2__GetPlayerAllLogs(soap, kEndpoint, nullptr, &request, &response);
            if (rc == SOAP_OK) result = response.GetPlayerAllLogsResult;
        } else {
            ns1__Storage_USCOREInfo record;
            record.DeviceName = device;
            record.TotalSpace = 1.5f;
            record.FreeSpace = 0.5f;
            _ns1__StorageInfoService request;
            request.StorageInfo = &record;
            _ns1__StorageInfoServiceResponse response;
            rc = soap_call___ns1__StorageInfoService(soap, kEndpoint, nullptr, &request, &response);
            if (rc == SOAP_OK) result = response.StorageInfoServiceResult;
        }
        if (rc == SOAP_OK) {
            // Only these statuses carry a SOAP reply (0: the reply had no HTTP head).
            const int status = soap->status;
            check(status == 0 || (status >= 200 && status <= 299) || status == 400 || status == 500,
                  "success with an HTTP status that carries no reply");
            check_result(result);
        } else {
            soap_print_fault(soap, devnull);
        }
        const auto* transport = static_cast<const qv::Transport*>(soap->user);
        check(transport->received <= qv::kReplyMaxBytes, "read past the reply limit");
    }
    close(pair[0]);
    close(pair[1]);
    return 0;
}
