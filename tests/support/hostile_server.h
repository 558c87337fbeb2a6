// A misbehaving heartbeat server on loopback, run on threads of the test
// program itself: for every connection it reads the request and then plays
// the case's script on the socket (huge, endless, slow, broken or malformed
// replies). It keeps no reply in memory beyond one piece, so the test
// program's peak memory shows what the library used.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvtest {

// The server's end of one connection.
class HostileConnection {
public:
    explicit HostileConnection(int fd, int stop_fd) : fd_(fd), stop_fd_(stop_fd) {}

    // False once the client has gone (or the server stops).
    bool send(const std::string& bytes);
    // piece again and again until total bytes went out (0: until the client goes).
    bool stream(const std::string& piece, unsigned long long total);
    // One byte at a time, pause_ms apart.
    bool drip(const std::string& bytes, int pause_ms);
    // Waits, sending nothing, until the client closes (or the server stops).
    void hold_open();

private:
    bool wait_writable();
    int fd_, stop_fd_;
};

class HostileServer {
public:
    using Script = std::function<void(HostileConnection&)>;
    explicit HostileServer(Script script);
    ~HostileServer();
    HostileServer(const HostileServer&) = delete;
    HostileServer& operator=(const HostileServer&) = delete;

    std::string address() const;  // "127.0.0.1:PORT"
    int connections() const { return connections_; }

private:
    void accept_loop();
    void serve(int fd);

    Script script_;
    int listen_fd_ = -1;
    int stop_pipe_[2] = {-1, -1};
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    std::mutex guard_;
    std::vector<std::thread> workers_;
};

// An HTTP 200 reply head with the given extra header lines (each ending in CRLF).
std::string http_head(const std::string& headers);

// A complete SOAP reply envelope whose body holds `inside` within the
// operation's response element, e.g. the <...Result> element.
std::string envelope(const std::string& operation, const std::string& inside);

// The reply to a report that succeeds with `status` as its Status text.
std::string reply_with_status(const std::string& operation, const std::string& status);

// Peak and current resident memory of this process in bytes, from
// /proc/self/status (VmHWM, VmRSS); reset_peak() makes the peak the current
// size where the kernel allows it.
long long peak_rss();
long long current_rss();
void reset_peak();

// Bounds on time and peak memory that hold in every build. Under
// ThreadSanitizer every access is instrumented and the shadow memory counts in
// the resident size; AddressSanitizer keeps freed blocks in quarantine and
// adds red zones around each; the mipsel build runs under qemu (or on the
// player's slow CPU). There the time bounds are multiplied by kTimeScale and
// the memory bounds by kMemoryScale (both 1 in the native build).
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QVTEST_TSAN 1
#endif
#if __has_feature(address_sanitizer)
#define QVTEST_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(QVTEST_TSAN)
constexpr int kTimeScale = 8;
constexpr int kMemoryScale = 4;
#elif defined(__SANITIZE_ADDRESS__) || defined(QVTEST_ASAN)
constexpr int kTimeScale = 4;
constexpr int kMemoryScale = 8;
#elif defined(__mips__)
constexpr int kTimeScale = 4;
constexpr int kMemoryScale = 1;
#else
constexpr int kTimeScale = 1;
constexpr int kMemoryScale = 1;
#endif

}  // namespace qvtest
