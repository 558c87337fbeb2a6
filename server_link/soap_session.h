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

class SoapSession {
public:
    explicit SoapSession(const AttemptLimits& limits = kFieldLimits);
    ~SoapSession();
    SoapSession(const SoapSession&) = delete;
    SoapSession& operator=(const SoapSession&) = delete;

    struct soap* get() { return &soap_; }

    // Reached by the transport callbacks through soap->user.
    struct Transport {
        AttemptLimits limits;
        long long deadline_ms;
        // The start of the request (the HTTP header, often the whole of it),
        // held back so that it leaves with what follows in one send.
        char held[1024];
        size_t held_length;
    };

private:
    struct soap soap_;
    Transport transport_;
};

}  // namespace qv
