// The HTTP head of an attempt, installed in place of the runtime's own
// writer and readers, which remain behind them for what they do not cover.
#pragma once

#include "stdsoap2.h"

namespace qv {

// Writes the request's header and sends it with the stored body.
int post_header(struct soap* soap, const char* endpoint, const char* host, int port, const char* path,
                const char* action, ULONG64 count);
// Takes in one reply header line, refusing a reply too long to read.
int parse_header(struct soap* soap, const char* key, const char* value);
// Reads the reply's status line and headers; anything but a reply fails.
int parse_head(struct soap* soap);

}  // namespace qv
