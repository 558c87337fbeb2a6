// Cost of the full event-log upload on loopback: GetAllSystemLog with the
// all flag set (167 ring slots of 20,000 bytes, all but the current one, then
// the memory event log of 20,000 bytes: 670 transfer calls and two signals)
// against the development server, side by side with the floor, a minimal
// client that sends the very same request bytes (captured from the library's
// first upload) over raw sockets, one connection each, to the same server.
// Prints wall and CPU time of both and their ratios, and how much the process's
// peak resident set grew over a single-file upload from a cold start and then
// over the first full upload.
//
//   upload_bench [ROUNDS]     (run inside tools/sandbox.sh; see bench/upload.sh)
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "bench_report.h"
#include "figures.h"
#include "qvagent.h"

namespace {

const std::string kServerDir = "/tmp/upload-bench";
const std::string kPlayerDir = "/tmp/upload-player";
constexpr int kPort = 18081;
constexpr int kRingSlots = 168;
constexpr size_t kLogBytes = 20000;
// Two signals, and per file three pieces and the closing call.
constexpr size_t kRequestsPerUpload = 2 + (kRingSlots - 1 + 1) * 4;

// An event log as the platform writes it: one line per event, cut to size.
std::string event_log(int slot) {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EventLog>\n";
    for (int n = 0; text.size() < kLogBytes; ++n) {
        char line[192];
        std::snprintf(line, sizeof line,
                      "<Event id=\"%d\"><Time>2026-12-22 09:%02d:%02d</Time><Type>%d</Type>"
                      "<Text>Schedule %d item %d started on screen 1</Text></Event>\n",
                      slot * 1000 + n, n / 60 % 60, n % 60, n % 7, slot, n);
        text += line;
    }
    text.resize(kLogBytes - 12);
    return text + "\n</EventLog>";
}

void write_or_die(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(1);
    }
}

// The simulated player: a full ring (current slot 0) and a memory event log.
void make_player() {
    if (std::system(("mkdir -p /mnt/sd/config /mnt/system/config " + kPlayerDir).c_str()) != 0) std::exit(1);
    for (int slot = 0; slot < kRingSlots; ++slot)
        write_or_die("/mnt/sd/config/eventlog_" + std::to_string(slot) + ".xml", event_log(slot));
    write_or_die(kPlayerDir + "/eventlog_mem.xml", event_log(kRingSlots));
    const std::string state = kPlayerDir + "/player.state";
    write_or_die(state,
                 "device_name = BENCH-PLAYER-01\nsyslog_file = " + kPlayerDir + "/eventlog_mem.xml\neeprom.71 = 0\n");
    setenv("QV_SIM_STATE", state.c_str(), 1);
}

void library_upload() {
    char all[] = "1";
    const char* result = GetAllSystemLog(all);
    if (result == nullptr || std::strcmp(result, "OK") != 0) std::abort();
}

// The raw requests the server recorded, from number first on.
std::vector<std::string> recorded_requests(size_t first) {
    std::vector<std::string> requests;
    for (size_t seq = first;; ++seq) {
        char name[32];
        std::snprintf(name, sizeof name, "/%04zu.http", seq);
        std::string raw = bench::slurp(kServerDir + name);
        if (raw.empty()) return requests;
        requests.push_back(std::move(raw));
    }
}

// A field of /proc/self/status in KiB (VmRSS: now; VmHWM: the peak).
long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(status, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    std::fprintf(stderr, "no %s in /proc/self/status\n", field);
    std::exit(1);
}

// The peak resident set from here on: the kernel's high-water mark is reset
// to what is resident now, so that memory the set-up held and gave back is
// not taken for the upload's.
long resident_now_and_reset_peak() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return status_kib("VmRSS");
}

long peak_since_reset() { return status_kib("VmHWM"); }

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    make_player();
    const pid_t server = bench::start_dev_server(kServerDir, kPort);
    std::string address = "127.0.0.1:" + std::to_string(kPort);
    GetInfoFunInit(address.data());
    // The library's console lines go nowhere.
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();

    // The peak resident set: over a single-file upload from a cold start
    // (the library's code paged in, the allocator's first arena), then over
    // the first full upload, whose requests the floor sends again.
    char device[] = "BENCH-PLAYER-01";
    const long rss_cold = resident_now_and_reset_peak();
    GetSysLogFileAndSend(device);
    const long growth_first = peak_since_reset() - rss_cold;
    const size_t before = recorded_requests(1).size();
    const long rss_warm = resident_now_and_reset_peak();
    library_upload();
    const long growth_full = peak_since_reset() - rss_warm;
    const std::vector<std::string> requests = recorded_requests(before + 1);
    if (requests.size() != kRequestsPerUpload) {
        std::fprintf(stderr, "the upload sent %zu requests, not %zu\n", requests.size(), kRequestsPerUpload);
        return 1;
    }
    size_t bytes = 0;
    for (const std::string& r : requests) bytes += r.size();

    // Interleaved rounds, so that both sides see the same machine state.
    bench::Figures lib, floor;
    for (int round = 0; round < rounds; ++round) {
        lib.add(bench::measure(1, library_upload));
        floor.add(bench::measure(1, [&] {
            for (const std::string& r : requests) bench::raw_exchange(kPort, r);
        }));
    }
    bench::stop_dev_server(server);

    std::fprintf(stderr, "one upload: %zu requests, %zu bytes; %d rounds\n", requests.size(), bytes, rounds);
    std::fprintf(stderr, "%-22s %12s %12s %10s %10s\n", "client", "wall ms", "CPU ms", "user ms", "system ms");
    for (const auto& [name, f] :
         {std::pair<const char*, bench::Figures>{"library full upload", lib}, {"raw sockets (floor)", floor}})
        std::fprintf(stderr, "%-22s %12.1f %12.1f %10.1f %10.1f\n", name, 1e3 * f.seconds / rounds,
                     1e3 * f.cpu_seconds() / rounds, 1e3 * f.user_seconds / rounds, 1e3 * f.system_seconds / rounds);
    std::fprintf(stderr, "wall: library / floor = %.2f\n", lib.seconds / floor.seconds);
    std::fprintf(stderr, "CPU:  library / floor = %.2f\n", lib.cpu_seconds() / floor.cpu_seconds());
    std::fprintf(stderr,
                 "peak RSS growth: %ld KiB over a single-file upload from a cold start, "
                 "then %ld KiB over the first full upload\n",
                 growth_first, growth_full);
    return 0;
}
