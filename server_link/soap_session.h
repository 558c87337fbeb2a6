// One gSOAP context for one report: created with the runtime's defaults plus
// what every heartbeat call needs, and always torn down.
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

// A player in the field gives a slow server time, but never blocks the host
// for long on one that accepted and went silent.
constexpr AttemptLimits kFieldLimits{10000, 20000, 60000};

// The limits of every Report: kFieldLimits. The library's definition is
// weak so that a test program can link its own, shorter limits, and observe
// the bounds of hostile-server tests without waiting them out.
AttemptLimits attempt_limits();

// What one reply may hold. The replies the library knows are a few hundred
// bytes; past any of these limits the attempt fails at once, without reading
// the rest, and is retried like any other failure.
constexpr size_t kReplyMaxBytes = 65536;  // status line, headers and body together (own accounting)
constexpr long kReplyMaxText = 4096;      // one text value (gSOAP maxlength)
constexpr unsigned kReplyMaxDepth = 32;   // XML nesting (gSOAP maxlevel)
constexpr size_t kReplyMaxItems = 1024;   // entries of one list (gSOAP maxoccurs)

class SoapSession {
public:
    explicit SoapSession(const AttemptLimits& limits = kFieldLimits);
    ~SoapSession();
    SoapSession(const SoapSession&) = delete;
    SoapSession& operator=(const SoapSession&) = delete;

    struct soap* get() {
        return &soap_;
    }

    // Reached by the transport callbacks through soap->user.
    struct Transport {
        AttemptLimits limits = kFieldLimits;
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
    };

private:
    void bound_replies();

    struct soap soap_;
    Transport transport_;
};

// The session a transport callback serves.
inline SoapSession::Transport& transport(struct soap* soap) {
    return *static_cast<SoapSession::Transport*>(soap->user);
}

// Starts one attempt's clock and reply accounting; the connection callback
// calls it, and so does any other way of opening a session's connection.
void start_attempt(struct soap* soap);

// Each attempt stores its request whole before sending it, so that it goes
// out in one send with its length known, and is mended (utf8_mender.h): the
// runtime falls back to streaming after its first request.
void store_whole_request(struct soap* soap);

using Transport = SoapSession::Transport;

}  // namespace qv
