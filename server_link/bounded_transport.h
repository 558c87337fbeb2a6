// The transport of a session's attempts, installed as the runtime's
// callbacks: a connect, each send and each receive bounded by the attempt's
// limits (AttemptLimits), and never more of a reply read than kReplyMaxBytes.
#pragma once

#include <cstddef>

#include "stdsoap2.h"

namespace qv {

// How long one attempt may wait for the server, in milliseconds.
struct AttemptLimits {
    int connect_ms;  // TCP connect
    int idle_ms;     // each send or receive without progress
    int total_ms;    // the whole exchange of one attempt
};

// The most of one reply read: status line, headers and body together (the
// transport's own accounting; past it the attempt fails at once).
constexpr size_t kReplyMaxBytes = 65536;

// One session's attempt state, reached by the transport callbacks through
// soap->user (the session owns it).
struct Transport {
    AttemptLimits limits{};
    long long deadline_ms = 0;
    size_t received = 0;   // bytes of this attempt's reply so far
    bool refused = false;  // the reply announced more than kReplyMaxBytes
    int (*parse_header)(struct soap*, const char*, const char*) = nullptr;  // gSOAP's own
    int (*post_header)(struct soap*, const char*, const char*, int, const char*, const char*,
                       ULONG64) = nullptr;      // gSOAP's own, for what the short writer does not cover
    int (*parse_head)(struct soap*) = nullptr;  // gSOAP's own reading of the status line and headers
    // The start of the request (the HTTP header, often the whole of it),
    // held back so that it leaves with what follows in one send.
    char held[1024] = {};
    size_t held_length = 0;
    size_t sent_ahead = 0;  // stored body bytes sent with the header, which the runtime then hands over
    // A text the library's own URL encoder wrote (url_encoded_text.cpp
    // sends it without looking at each byte); null for a host's text.
    const char* library_encoded = nullptr;
    // The stored body's bytes that the URL-encoded serialiser sent as they
    // stood, the encoder's bytes only: the body's mender passes them over.
    // Each attempt's request sets them afresh (note_encoder_bytes).
    size_t encoder_bytes_at = 0;
    size_t encoder_bytes = 0;
};

// The attempt state a transport callback serves.
inline Transport& transport(struct soap* soap) { return *static_cast<Transport*>(soap->user); }

// The clock of an attempt's limits, in milliseconds: the monotonic clock.
// The library's definition is weak, as attempt_limits' is, so that a test
// program can hold the limits against a clock of its own.
long long attempt_clock_ms();

// Starts one attempt's clock and reply accounting; the connection callback
// calls it, and so does any other way of opening a session's connection.
void start_attempt(struct soap* soap);

// The next n bytes the runtime is given to send are the URL encoder's bytes
// only (letters, digits, "-_.+%"), the body being stored: where they lie.
void note_encoder_bytes(struct soap* soap, size_t n);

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
