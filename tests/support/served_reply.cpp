/*
 * Plays a server's reply to a real generated SOAP call without a network. The bytes are queued in
 * one end of a socket pair, then a connect hook gives the call the other end, and the inspector
 * sees the outcome while the session is alive. The descriptor passes to the hook through a
 * file-level variable, so only one reply may be read at a time.
 */
#include "support/served_reply.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server_link/bounded_transport.h"

namespace qvtest {

namespace {

const char kEndpoint[] = "http://127.0.0.1:1/qvserver/doruzavaravi.asmx";
int reply_fd = -1;

int connect_to_reply(struct soap* soap, const char*, const char*, int) {
    qv::start_attempt(soap);
    // The call gets a duplicate, so closing its socket leaves the original descriptor for the
    // close at the end.
    soap->socket = dup(reply_fd);
    return soap_valid_socket(soap->socket) ? SOAP_OK : SOAP_TCP_ERROR;
}

}  // namespace

bool read_served_reply(const char* reply, size_t size, bool all_logs,
                       const std::function<void(const ReplyRead&)>& inspect) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    // The whole reply waits in the socket before the call reads it, so that
    // each receive takes as much as the runtime asks for, however the
    // processes are scheduled: the send buffer is raised (never lowered) to
    // hold it with the kernel's overhead, within the system's limit.
    int buffer = 0;
    socklen_t length = sizeof buffer;
    // Twice the size plus 64 KiB: a 1000-byte reply asks for 67536. The bound of 1 << 30 below
    // keeps the value within an int.
    const size_t wanted = 2 * size + 65536;
    if (getsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, &length) == 0 && static_cast<size_t>(buffer) < wanted &&
        wanted < (1u << 30)) {
        buffer = static_cast<int>(wanted);
        setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    }
    // Nobody reads yet, so a blocking write to a full buffer would never return. This way it
    // fails, the loop ends and the count written stays short of size.
    fcntl(pair[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    while (written < size) {
        const ssize_t n = write(pair[1], reply + written, size - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // Ends the reply, so the reader meets end of file after the last byte instead of waiting for
    // its timeout. Only the sending side closes: the call must still be able to write its request
    // into the pair.
    shutdown(pair[1], SHUT_WR);
    reply_fd = pair[0];
    {
        qv::SoapSession session({1000, 1000, 5000});
        struct soap* soap = session.get();
        soap->fconnect = connect_to_reply;
        char device[] = "F1";
        if (all_logs) {
            ns1__Player_USCOREGetAllLogs record{};
            record.DeviceName = device;
            record.OnOff = 1;
            _ns1__GetPlayerAllLogs request{};
            request.PlayerGetAllLogs = &record;
            _ns1__GetPlayerAllLogsResponse response{};
            const int rc = soap_call___ns2__GetPlayerAllLogs(soap, kEndpoint, nullptr, &request, &response);
            inspect({soap, rc, response.GetPlayerAllLogsResult, written});
        } else {
            ns1__Storage_USCOREInfo record{};
            record.DeviceName = device;
            record.TotalSpace = 1.5f;
            record.FreeSpace = 0.5f;
            _ns1__StorageInfoService request{};
            request.StorageInfo = &record;
            _ns1__StorageInfoServiceResponse response{};
            const int rc = soap_call___ns1__StorageInfoService(soap, kEndpoint, nullptr, &request, &response);
            inspect({soap, rc, response.StorageInfoServiceResult, written});
        }
    }
    close(pair[0]);
    close(pair[1]);
    return true;
}

}  // namespace qvtest
