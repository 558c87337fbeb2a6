// What the report benchmarks share: the development server on loopback, one
// storage report through the library's report call, and the floor, a minimal
// client that sends the very same request bytes over a raw socket.
#pragma once

#include <sys/types.h>

#include <string>

namespace bench {

class ReportBench {
public:
    ReportBench();   // starts the server (in /tmp/report-bench) and points the library at it
    ~ReportBench();  // stops it

    // One storage report through qv::Report; aborts when it fails.
    void library_report();
    // The floor: connect, send the request bytes of the first library report,
    // read until the server closes, close.
    void raw_report();

private:
    pid_t server_ = -1;
    int port_ = 18080;
    std::string raw_;
};

}  // namespace bench
