// What the report benchmarks share: the development server on loopback, one
// storage report through the library's report call, and the floor, a minimal
// client that sends the very same request bytes over a raw socket.
#pragma once

#include <sys/types.h>

#include <string>

namespace bench {

// The development server on loopback at port, recording into dir (emptied
// first); returns once it listens. Its own output goes nowhere.
pid_t start_dev_server(const std::string& dir, int port);
void stop_dev_server(pid_t server);

// The file's bytes; empty when it cannot be read.
std::string slurp(const std::string& path);

// The floor's exchange: connect to the port on loopback, send the request
// bytes, read until the server closes, close. Aborts when it cannot.
void raw_exchange(int port, const std::string& request);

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
