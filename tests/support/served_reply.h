// A server's reply read through SoapSession's own receive path, by a storage
// report or an all-logs signal (second binding): the reply's bytes wait in
// one end of a socket pair, written whole before the call reads them, instead
// of coming from a server. Shared by the reply fuzz target and the reply
// reader's differential run (tests/reply_outcomes.cpp).
#pragma once

#include <cstddef>
#include <functional>

#include "server_link/soap_session.h"
#include "soapStub.h"

namespace qvtest {

// What the call left, seen while its session still holds it.
struct ReplyRead {
    struct soap* soap;
    int rc;                        // the call's result
    const ns1__HBRespond* result;  // the Result element as read (null when none), whatever rc is
    size_t served;                 // reply bytes the socket took (a reply over its buffer is cut)
};

// Reads `size` bytes of `reply` as the call would; `inspect` sees the outcome
// before the session ends. False when no socket pair could be made.
bool read_served_reply(const char* reply, size_t size, bool all_logs,
                       const std::function<void(const ReplyRead&)>& inspect);

}  // namespace qvtest
