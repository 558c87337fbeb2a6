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
// bytes, read until the server closes, close; returns the bytes received.
// Aborts when it cannot.
size_t raw_exchange(int port, const std::string& request);

// The second floor: the same exchange through the very system calls the
// library's report makes per attempt: socket, a send time-out, connect, a
// receive time-out, one sendmsg of the HTTP head (the first head_bytes) and
// the body, one receive of the buffer's size while fewer than reply_bytes
// have come (the reply is one piece on loopback), close. What the library
// costs beyond it is its user-space share. Aborts when it cannot.
void syscall_exchange(int port, const std::string& request, size_t head_bytes, size_t reply_bytes);

class ReportBench {
public:
    ReportBench();   // starts the server (in /tmp/report-bench) and points the library at it
    ~ReportBench();  // stops it

    // One storage report through qv::Report; aborts when it fails.
    void library_report();
    // The floor: connect, send the request bytes of the first library report,
    // read until the server closes, close.
    void raw_report();
    // The second floor (syscall_exchange) with the same request bytes.
    void syscall_report();

private:
    pid_t server_ = -1;
    int port_ = 18080;
    std::string raw_;
    size_t head_bytes_ = 0;
    size_t reply_bytes_ = 0;
};

}  // namespace bench
