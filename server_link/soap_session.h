// One gSOAP context for one report: created with the runtime's defaults plus
// what every heartbeat call needs, and always torn down.
#pragma once

#include <cstddef>

#include "server_link/bounded_transport.h"
#include "stdsoap2.h"

namespace qv {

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
// kReplyMaxBytes (bounded_transport.h): status line, headers and body together.
constexpr long kReplyMaxText = 4096;     // one text value (gSOAP maxlength)
constexpr unsigned kReplyMaxDepth = 32;  // XML nesting (gSOAP maxlevel)
constexpr size_t kReplyMaxItems = 1024;  // entries of one list (gSOAP maxoccurs)

class SoapSession {
public:
    explicit SoapSession(const AttemptLimits& limits = kFieldLimits);
    ~SoapSession();
    SoapSession(const SoapSession&) = delete;
    SoapSession& operator=(const SoapSession&) = delete;

    struct soap* get() {
        return &soap_;
    }

private:
    void bound_replies();

    struct soap soap_;
    Transport transport_;
};

// Each attempt stores its request whole before sending it, so that it goes
// out in one send with its length known, and is mended (utf8_mender.h): the
// runtime falls back to streaming after its first request.
void store_whole_request(struct soap* soap);

}  // namespace qv
