/*
 * Runs a development server as a child process and sends it the same report in three ways, so that
 * their costs can be compared. The constructor's order matters: the first library report makes the
 * server record a request, both floors replay those recorded bytes, and the plain exchange
 * measures the reply length at which the system-call exchange stops reading. Almost any failed
 * step aborts the process, so that a broken run yields no figures.
 */
#include "bench_report.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "qvagent.h"
#include "server_link/report_call.h"
#include "soapStub.h"

namespace bench {
namespace {

// Emptied at each server start, so two benchmarks running at once would delete each other's
// recordings.
const std::string kDir = "/tmp/report-bench";

// Inlined, so that the floors stay the bare system calls on the player too (-Os).
__attribute__((always_inline)) inline void connect_loopback(int fd, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
}

}  // namespace

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

pid_t start_dev_server(const std::string& dir, int port) {
    // This also removes the port file of an earlier run, which would otherwise end the wait below
    // before the new server is up.
    std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
    const std::string port_file = dir + "/port";
    std::fflush(nullptr);
    pid_t server = fork();
    if (server == 0) {
        // Its "[hbserver] file ..." lines would interleave with the figures.
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, STDOUT_FILENO);
        std::string p = std::to_string(port);
        execlp("python3", "python3", QV_HBSERVER, "--port", p.c_str(), "--record-dir", dir.c_str(), "--port-file",
               port_file.c_str(), static_cast<char*>(nullptr));
        // Reached only when exec fails; the parent then finds no port file and aborts.
        _exit(127);
    }
    // The port file is the sign of readiness; 400 waits of 25 ms give the server about 10 seconds.
    for (int i = 0; i < 400 && access(port_file.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (access(port_file.c_str(), F_OK) != 0) std::abort();
    return server;
}

void stop_dev_server(pid_t server) {
    kill(server, SIGTERM);
    // Reaps the child, so the server has ended when this returns.
    waitpid(server, nullptr, 0);
}

size_t raw_exchange(int port, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    connect_loopback(fd, port);
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) std::abort();
    char buffer[4096];
    size_t received = 0;
    // The end is the server's close, not a length, so a connection kept open would block here.
    for (ssize_t got; (got = recv(fd, buffer, sizeof buffer, 0)) > 0;) received += static_cast<size_t>(got);
    close(fd);
    return received;
}

void syscall_exchange(int port, const std::string& request, size_t head_bytes, size_t reply_bytes) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval connect_limit{10, 0}, idle_limit{20, 0};
    // On Linux the send time-out also bounds connect, so it must be set before it.
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &connect_limit, sizeof connect_limit);
    connect_loopback(fd, port);
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &idle_limit, sizeof idle_limit);
    // Both parts point into request, and head_bytes must not exceed its size or the second length
    // wraps. With 900 bytes and a head of 300, the parts are 300 and 600.
    iovec parts[2] = {{const_cast<char*>(request.data()), head_bytes},
                      {const_cast<char*>(request.data()) + head_bytes, request.size() - head_bytes}};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = 2;
    // Without waiting, the socket buffer must take the whole request at once; a partial send
    // aborts.
    if (sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT) != static_cast<ssize_t>(request.size())) std::abort();
    char buffer[SOAP_BUFLEN];
    // Stopping at the count saves the last recv that would only report the close; a reply shorter
    // than reply_bytes aborts.
    for (size_t received = 0; received < reply_bytes;) {
        ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) std::abort();
        received += static_cast<size_t>(got);
    }
    close(fd);
}

ReportBench::ReportBench() {
    server_ = start_dev_server(kDir, port_);
    std::string address = "127.0.0.1:" + std::to_string(port_);
    GetInfoFunInit(address.data());
    // The library's success line goes nowhere; the first report gives the floor its bytes.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    library_report();
    raw_ = slurp(kDir + "/0001.http");
    const size_t head_end = raw_.find("\r\n\r\n");
    // An unreadable recording also ends here, since slurp then gives an empty string.
    if (head_end == std::string::npos) std::abort();
    // The head includes its blank line: a match at 296 gives 300 bytes.
    head_bytes_ = head_end + 4;
    // The floors' first exchange warms up too, and tells the second floor the reply's length.
    reply_bytes_ = raw_exchange(port_, raw_);
}

ReportBench::~ReportBench() { stop_dev_server(server_); }

void ReportBench::library_report() {
    char device[] = "BENCH-PLAYER-01";
    ns1__Storage_USCOREInfo record;
    record.DeviceName = device;
    record.TotalSpace = 1048576.0f;
    record.FreeSpace = 786432.0f;
    _ns1__StorageInfoService request;
    // The request only points at record, which points at device, so both must outlive the send.
    request.StorageInfo = &record;
    _ns1__StorageInfoServiceResponse response;
    qv::Report report;
    if (!report.send(soap_call___ns1__StorageInfoService, request, response, {"", "retry %d\n"})) std::abort();
}

void ReportBench::raw_report() { raw_exchange(port_, raw_); }

void ReportBench::syscall_report() { syscall_exchange(port_, raw_, head_bytes_, reply_bytes_); }

}  // namespace bench
