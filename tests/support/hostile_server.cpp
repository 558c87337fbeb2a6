/*
 * Accepts loopback connections and lets a test's script decide what each one gets back. One thread
 * accepts, and a worker per connection reads the request, runs the script and closes the socket.
 * Each poll also watches the read end of a stop pipe: the destructor writes one byte that no code
 * here reads, so the pipe stays readable and wakes all threads. The functions at the end build
 * SOAP replies and read the process's memory use from /proc.
 */
#include "support/hostile_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "service_namespace.h"

namespace qvtest {
namespace {

// Limits each wait, not the whole request: every piece that arrives starts the time anew.
constexpr int kRequestWaitMs = 2000;

// Reads what the client sends until the request is complete (head and
// Content-Length body) or it stops sending.
void read_request(int fd, int stop_fd) {
    std::string got;
    size_t need = std::string::npos;
    char buffer[4096];
    while (need == std::string::npos || got.size() < need) {
        pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
        if (poll(fds, 2, kRequestWaitMs) <= 0 || fds[1].revents) return;
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        got.append(buffer, static_cast<size_t>(n));
        size_t end = got.find("\r\n\r\n");
        if (need == std::string::npos && end != std::string::npos) {
            // A request without this exact spelling counts as having no body; 16 is the length of
            // the searched text.
            size_t at = got.find("Content-Length: ");
            size_t length = at == std::string::npos ? 0 : std::strtoul(got.c_str() + at + 16, nullptr, 10);
            // The head ends with 4 bytes: a blank line found at 100 and a length of 20 give 124
            // bytes in all.
            need = end + 4 + length;
        }
    }
}

}  // namespace

bool HostileConnection::wait_writable() {
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {stop_fd_, POLLIN, 0}};
    // The stop pipe wins over a writable socket, so a script that sends without end still finishes
    // when the server is destroyed.
    return poll(fds, 2, -1) > 0 && !fds[1].revents && !(fds[0].revents & (POLLERR | POLLHUP));
}

bool HostileConnection::send(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        if (!wait_writable()) return false;
        // MSG_NOSIGNAL makes a closed peer an error instead of a SIGPIPE that could end the test
        // program. MSG_DONTWAIT keeps all waiting in poll, where the stop pipe is seen.
        ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A total of 0 streams until sending fails. Otherwise the last piece is cut: 10 bytes with a total
// of 25 go out as 10, 10 and 5. An empty piece would never advance the count.
bool HostileConnection::stream(const std::string& piece, unsigned long long total) {
    unsigned long long sent = 0;
    while (total == 0 || sent < total) {
        std::string part = piece;
        if (total != 0 && total - sent < part.size()) part.resize(static_cast<size_t>(total - sent));
        if (!send(part)) return false;
        sent += part.size();
    }
    return true;
}

// The pause is the timeout of poll, so a closing client or a stop ends it early.
bool HostileConnection::drip(const std::string& bytes, int pause_ms) {
    for (char c : bytes) {
        if (!send(std::string(1, c))) return false;
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        // Readable here means the client closed (it sends nothing more).
        if (poll(fds, 2, pause_ms) != 0) return false;
    }
    return true;
}

void HostileConnection::hold_open() {
    char c;
    for (;;) {
        pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0 || fds[1].revents) return;
        if (recv(fd_, &c, 1, 0) <= 0) return;
    }
}

HostileServer::HostileServer(Script script) : script_(std::move(script)) {
    if (pipe2(stop_pipe_, O_CLOEXEC) != 0) throw std::runtime_error("hostile server: pipe");
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one, and getsockname writes it back into
    // address.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listen_fd_, 16) != 0 || getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "hostile server: cannot listen: " << std::strerror(errno);
        throw std::runtime_error("hostile server: listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
}

HostileServer::~HostileServer() {
    char c = 's';
    if (write(stop_pipe_[1], &c, 1) != 1) ADD_FAILURE() << "hostile server: cannot stop";
    // Once the acceptor has ended, nothing adds to workers_, so the loop needs no lock. The pipe
    // closes last because workers still poll it.
    acceptor_.join();
    for (std::thread& worker : workers_) worker.join();
    close(listen_fd_);
    close(stop_pipe_[0]);
    close(stop_pipe_[1]);
}

std::string HostileServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

void HostileServer::accept_loop() {
    for (;;) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) <= 0 || fds[1].revents) return;
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        std::lock_guard<std::mutex> lock(guard_);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void HostileServer::serve(int fd) {
    // Closing a socket with unread input can reset the connection and cost the client the reply,
    // so the request is read first.
    read_request(fd, stop_pipe_[0]);
    HostileConnection connection(fd, stop_pipe_[0]);
    script_(connection);
    close(fd);
}

std::string http_head(const std::string& headers) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\n" + headers + "\r\n";
}

std::string envelope(const std::string& operation, const std::string& inside) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body>"
           "<" +
           operation + "Response xmlns=\"" QV_SERVICE_NAMESPACE "\">" + inside + "</" + operation +
           "Response></soap:Body></soap:Envelope>";
}

std::string reply_with_status(const std::string& operation, const std::string& status) {
    const std::string body =
        envelope(operation, "<" + operation + "Result><Status>" + status + "</Status></" + operation + "Result>");
    return http_head("Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
}

namespace {
// The colon must follow the key directly, so a longer name that begins with it does not match.
long long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(key);
    while (std::getline(in, line))
        if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':') return std::atoll(line.c_str() + n + 1);
    return -1;
}
}  // namespace

// The file counts in kB: 2048 becomes 2097152 bytes. A missing entry gives -1024, so a negative
// result means unknown.
long long peak_rss() { return status_kib("VmHWM") * 1024; }
long long current_rss() { return status_kib("VmRSS") * 1024; }

void reset_peak() {
    std::ofstream clear("/proc/self/clear_refs");
    // On Linux this value sets the recorded peak, VmHWM, back to the current resident size.
    clear << "5";
}

}  // namespace qvtest
