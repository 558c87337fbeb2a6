// The transport of a session's attempts, installed as the runtime's
// callbacks: a connect, each send and each receive bounded by the attempt's
// limits (AttemptLimits), and never more of a reply read than kReplyMaxBytes.
#pragma once

#include <cstddef>

#include "server_link/soap_session.h"

namespace qv {

int connect_to_server(struct soap* soap, const char* endpoint, const char* host, int port);
int send_bytes(struct soap* soap, const char* s, size_t n);
size_t receive_bytes(struct soap* soap, char* s, size_t n);
int no_shutdown(struct soap* soap, SOAP_SOCKET socket, int how);

// The stored body, mended into one buffer of the context when it holds bytes
// that are not UTF-8 (see utf8_mender.h), else the runtime's own blocks.
struct StoredBody {
    soap_blist* list = nullptr;
    size_t length = 0;       // as it goes out
    char* mended = nullptr;  // null: the blocks go out as they are
};

// Measures the stored request body as it will go out, mending it when needed.
int prepare_body(struct soap* soap, StoredBody* body);

// The held header and the body, in one send when the kernel takes it.
int send_held_and_body(struct soap* soap, const StoredBody& body);

}  // namespace qv
