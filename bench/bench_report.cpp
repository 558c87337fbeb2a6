#include "bench_report.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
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

const std::string kDir = "/tmp/report-bench";

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

ReportBench::ReportBench() {
    std::system(("rm -rf " + kDir + " && mkdir -p " + kDir).c_str());
    server_ = fork();
    if (server_ == 0) {
        std::string p = std::to_string(port_);
        execlp("python3", "python3", QV_HBSERVER, "--port", p.c_str(), "--record-dir", kDir.c_str(), "--port-file",
               (kDir + "/port").c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 400 && access((kDir + "/port").c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::string address = "127.0.0.1:" + std::to_string(port_);
    GetInfoFunInit(address.data());
    // The library's success line goes nowhere; the first report gives the floor its bytes.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
    library_report();
    raw_ = slurp(kDir + "/0001.http");
    if (raw_.empty()) std::abort();
}

ReportBench::~ReportBench() {
    kill(server_, SIGTERM);
    waitpid(server_, nullptr, 0);
}

void ReportBench::library_report() {
    char device[] = "BENCH-PLAYER-01";
    ns1__Storage_USCOREInfo record;
    record.DeviceName = device;
    record.TotalSpace = 1048576.0f;
    record.FreeSpace = 786432.0f;
    _ns1__StorageInfoService request;
    request.StorageInfo = &record;
    _ns1__StorageInfoServiceResponse response;
    qv::Report report;
    if (!report.send(soap_call___ns1__StorageInfoService, request, response, {"", "retry %d\n"})) std::abort();
}

void ReportBench::raw_report() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) std::abort();
    if (send(fd, raw_.data(), raw_.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(raw_.size())) std::abort();
    char buffer[4096];
    while (recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
    close(fd);
}

}  // namespace bench
