// Cost of one report on loopback: the library's report call against the
// development server, side by side with a minimal client that sends the very
// same request bytes over a raw socket and reads the reply (the floor).
//
//   report_bench [REPORTS]     (run inside tools/sandbox.sh; see bench/run.sh)
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "qvagent.h"
#include "server_link/report_call.h"
#include "soapStub.h"

namespace {

struct Figures {
    double seconds = 0;
    double user_seconds = 0;
    double system_seconds = 0;
    double cpu_seconds() const { return user_seconds + system_seconds; }
    void add(const Figures& f) {
        seconds += f.seconds;
        user_seconds += f.user_seconds;
        system_seconds += f.system_seconds;
    }
};

double seconds_of(const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; }

template <typename Fn>
Figures measure(int n, Fn&& one) {
    auto start = std::chrono::steady_clock::now();
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    for (int i = 0; i < n; ++i) one();
    getrusage(RUSAGE_SELF, &after);
    Figures f;
    f.user_seconds = seconds_of(after.ru_utime) - seconds_of(before.ru_utime);
    f.system_seconds = seconds_of(after.ru_stime) - seconds_of(before.ru_stime);
    f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return f;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

pid_t start_server(int port, const std::string& record_dir) {
    pid_t pid = fork();
    if (pid == 0) {
        std::string p = std::to_string(port);
        execlp("python3", "python3", QV_HBSERVER, "--port", p.c_str(), "--record-dir", record_dir.c_str(),
               "--port-file", (record_dir + "/port").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 200 && access((record_dir + "/port").c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    return pid;
}

// The floor: connect, send the bytes, read until the server closes, close.
void raw_exchange(int port, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) std::abort();
    char buffer[4096];
    while (recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    close(fd);
}

}  // namespace

int main(int argc, char** argv) {
    const int reports = argc > 1 ? std::atoi(argv[1]) : 2000;
    const int port = 18080;
    const std::string dir = "/tmp/report-bench";
    std::system(("rm -rf " + dir + " && mkdir -p " + dir).c_str());
    pid_t server = start_server(port, dir);
    std::string address = "127.0.0.1:" + std::to_string(port);
    GetInfoFunInit(address.data());

    char device[] = "BENCH-PLAYER-01";
    ns1__Storage_USCOREInfo record;
    record.DeviceName = device;
    record.TotalSpace = 1048576.0f;
    record.FreeSpace = 786432.0f;
    _ns1__StorageInfoService request;
    request.StorageInfo = &record;
    auto library_report = [&]() {
        _ns1__StorageInfoServiceResponse response;
        qv::Report report;
        if (!report.send(soap_call___ns1__StorageInfoService, request, response, {"", "retry %d\n"})) std::abort();
    };

    // The first report gives the exact bytes for the floor.
    std::FILE* quiet = std::freopen("/dev/null", "w", stdout);
    library_report();
    const std::string raw = slurp(dir + "/0001.http");

    // Interleave rounds so that both sides see the same machine state.
    Figures lib, floor;
    for (int round = 0; round < 4; ++round) {
        lib.add(measure(reports / 4, library_report));
        floor.add(measure(reports / 4, [&]() { raw_exchange(port, raw); }));
    }
    if (quiet) std::freopen("/dev/tty", "w", stdout);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);

    const int n = (reports / 4) * 4;
    std::fprintf(stderr, "%-22s %10s %16s %10s %10s\n", "client", "reports/s", "CPU us/report", "user us", "system us");
    for (const auto& [name, f] : {std::pair<const char*, Figures>{"library report call", lib}, {"raw socket (floor)", floor}})
        std::fprintf(stderr, "%-22s %10.0f %16.1f %10.1f %10.1f\n", name, n / f.seconds, 1e6 * f.cpu_seconds() / n,
                     1e6 * f.user_seconds / n, 1e6 * f.system_seconds / n);
    std::fprintf(stderr, "CPU per report: library / floor = %.2f\n", lib.cpu_seconds() / floor.cpu_seconds());
    return 0;
}
