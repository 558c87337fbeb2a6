// One storage report per hostile reply, with the field's attempt limits
// (connect 10 s, 20 s idle, 60 s per attempt) and the real one-second retry
// pauses: what the report ends in, its wall time, the CPU time of the
// reporting thread, and how far the process's peak memory grew. The server (tests/support/hostile_server.h)
// runs on threads of this program and streams its replies piece by piece;
// a reply sent whole is built before the measurement starts.
//
//   hostile_bench [CASE]     (run inside tools/sandbox.sh; see bench/hostile.sh)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "qvagent.h"
#include "server_link/report_call.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/hostile_server.h"
#include "support/sim_state.h"
#include "support/text.h"

namespace {

using qvtest::HostileConnection;

const std::string kOperation = "StorageInfoService";

std::string repeat(const std::string& piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}
std::string around_status(const std::string& status_element) {
    return qvtest::envelope(kOperation, "<" + kOperation + "Result>" + status_element + "</" + kOperation + "Result>");
}
// The reply's body up to the Status text, and after it.
std::string opening() {
    const std::string whole = around_status("<Status>@</Status>");
    return whole.substr(0, whole.find('@'));
}
std::string closing() {
    const std::string whole = around_status("<Status>@</Status>");
    return whole.substr(whole.find('@') + 1);
}
std::string chunk(const std::string& data) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}
std::string sized(const std::string& body) {
    return qvtest::http_head("Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
}
std::string chunked(const std::string& body) {
    std::string out = qvtest::http_head("Transfer-Encoding: chunked\r\n");
    for (size_t at = 0; at < body.size(); at += 8192) out += chunk(body.substr(at, 8192));
    return out + chunk("");
}

std::string attributes_100000() {
    std::string attributes;
    for (int i = 0; i < 100000; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
    return around_status("<Status" + attributes + ">OK</Status>");
}
std::string parameters_400000() {
    return around_status("<Status>OK</Status><Parameter>" + repeat("<string>p</string>", 400000) + "</Parameter>");
}
std::string nested_100000() {
    return around_status("<Status>OK</Status><Parameter>" + repeat("<a>", 100000) + repeat("</a>", 100000) +
                         "</Parameter>");
}

struct Case {
    const char* name;
    std::function<std::string()> build;  // a reply sent whole, built before measuring; or nullptr
    std::function<void(HostileConnection&, const std::string& built)> script;
};

const Case kCases[] = {
    {"status_48MiB_true_length", nullptr,
     [](HostileConnection& c, const std::string&) {
         const unsigned long long text = 48ULL << 20;
         c.send(qvtest::http_head("Content-Length: " + std::to_string(opening().size() + text + closing().size()) +
                                  "\r\n") +
                opening());
         if (c.stream(std::string(65536, 'x'), text)) c.send(closing());
     }},
    {"status_256MiB_chunked", nullptr,
     [](HostileConnection& c, const std::string&) {
         c.send(qvtest::http_head("Transfer-Encoding: chunked\r\n") + chunk(opening()));
         const std::string piece = chunk(std::string(8192, 'x'));
         if (c.stream(piece, (256ULL << 20) / 8192 * piece.size())) c.send(chunk(closing()) + chunk(""));
     }},
    {"attributes_100000_true_length", [] { return sized(attributes_100000()); },
     [](HostileConnection& c, const std::string& built) { c.send(built); }},
    {"attributes_100000_chunked", [] { return chunked(attributes_100000()); },
     [](HostileConnection& c, const std::string& built) { c.send(built); }},
    {"parameters_400000_true_length", [] { return sized(parameters_400000()); },
     [](HostileConnection& c, const std::string& built) { c.send(built); }},
    {"parameters_400000_chunked", [] { return chunked(parameters_400000()); },
     [](HostileConnection& c, const std::string& built) { c.send(built); }},
    {"nested_100000_true_length", [] { return sized(nested_100000()); },
     [](HostileConnection& c, const std::string& built) { c.send(built); }},
    {"nested_100000_chunked", [] { return chunked(nested_100000()); },
     [](HostileConnection& c, const std::string& built) { c.send(built); }},
};

// The calling thread's alone: the report runs on it, the server on others.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

void run(const Case& c) {
    const std::string built = c.build ? c.build() : std::string();
    qvtest::HostileServer server([&](HostileConnection& connection) { c.script(connection, built); });
    GetInfoFunInit(qvtest::text(server.address().c_str()));

    qvtest::reset_peak();
    const long long before = qvtest::current_rss();
    const double cpu_before = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    qvtest::Capture capture;
    GetStorageInfoAndSend(qvtest::text("H1"));
    capture.stop();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpu_seconds() - cpu_before;
    const long long growth = qvtest::peak_rss() - before;

    const int retries = qvtest::count(capture.out(), "[qvagent] GetStorageInfoAndSend() Retry: ");
    const bool ok = capture.out().find("[qvagent] Send Storage Info ok\n") != std::string::npos;
    char result[64];
    if (ok) {
        std::snprintf(result, sizeof result, "success after %d retries", retries);
    } else {
        std::snprintf(result, sizeof result, "%d failed attempts, dropped", retries);
    }
    std::printf("| %s | %s | %.2f s | %.3f s | %+lld KiB | %d |\n", c.name, result, wall, cpu, growth / 1024,
                server.connections());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    qvtest::set_sim_state("device_name = H1\n");
    // The retry pauses are the field's: one second after every failed attempt.
    qvtest::use_real_sleep(true);
    {
        // One ordinary report first, so that the first case does not carry the process's first-report costs.
        qvtest::HostileServer good([](HostileConnection& c) { c.send(qvtest::reply_with_status(kOperation, "OK")); });
        GetInfoFunInit(qvtest::text(good.address().c_str()));
        qvtest::Capture quiet;
        GetStorageInfoAndSend(qvtest::text("H1"));
    }
    std::printf("attempt limits: connect %d ms, idle %d ms, total %d ms\n", qv::attempt_limits().connect_ms,
                qv::attempt_limits().idle_ms, qv::attempt_limits().total_ms);
    std::printf(
        "| reply | the report | wall | CPU (reporting thread) | peak memory growth | connections |\n"
        "|---|---|---|---|---|---|\n");
    for (const Case& c : kCases)
        if (argc < 2 || std::strcmp(argv[1], c.name) == 0) run(c);
    return 0;
}
