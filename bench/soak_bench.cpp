// Soak: one host process makes thousands of mixed calls (status reports,
// single and full event-log uploads, schedule and program downloads, resumes
// of a cut download) while the development heartbeat server fails at random
// in its fail modes and the FTP server is stopped and started again at
// random, sometimes in the middle of a download. The library's retry waits
// are observed (the tests' fake sleep), the fetch command retries at once
// (QV_ZXWGET_TEST_TIMEOUT). It prints the open descriptors, the threads, the
// resident set and the library's own live heap (what was allocated while a
// library call ran and is not freed, heap_tags.h) at the start, after the
// warm-up, every 500 operations and at the end; every failed operation and
// whether a later call of the same kind made it good; and whether any
// event-log slot was overwritten by the platform, or left at the end, without
// the server ever having received it. Its own records stay bounded: a failure
// is printed and dropped once a later call made it good, and the ring keeps
// one text per slot at that text's size, so a flat library shows a flat line.
// With DATA_FILE it writes one line per 500 operations (operation, resident
// set in KiB, live heap in bytes and blocks, open descriptors, threads).
//
//   soak_bench [OPERATIONS] [SEED] [DATA_FILE]   (run inside tools/sandbox.sh; see bench/soak.sh)
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "heap_tags.h"
#include "platform/status_area.h"
#include "qvagent.h"
#include "support/fake_sleep.h"
#include "support/files.h"

namespace {

const std::string kWork = "/tmp/soak";
const std::string kHbDir = kWork + "/hb";
const std::string kControl = kWork + "/hb.control";
const std::string kFtpRoot = kWork + "/ftproot";
const std::string kConsole = kWork + "/console.txt";
const std::string kStaging = "/mnt/system/upgrade/stemp";
const std::string kSimState = kWork + "/player.state";
const std::string kMemoryLog = kWork + "/eventlog_mem.xml";
const char kDevice[] = "SOAK-01";
const char kFtpUser[] = "player";
const char kFtpPassword[] = "s0ak pw;";
constexpr int kHbPort = 18090;
constexpr int kFtpPort = 18091;
constexpr int kRingSlots = 168;
// The ring has been written round once by then, and every kind has run.
constexpr int kWarmUp = 1000;
constexpr long kSampleEvery = 500;

FILE* figures = stdout;  // the terminal; the library's console goes to kConsole

std::mt19937 rng;
int uniform(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng); }
bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }

void die(const std::string& why) {
    std::fprintf(figures, "soak: %s\n", why.c_str());
    std::exit(1);
}

void put_file(const std::string& path, const std::string& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(path.substr(0, path.rfind('/')), ec);
    std::ofstream out(path + ".part", std::ios::binary | std::ios::trunc);
    out << bytes;
    out.close();
    if (!out || std::rename((path + ".part").c_str(), path.c_str()) != 0) die("cannot write " + path);
}

// Compared piece by piece: reading a file of megabytes whole would leave the
// allocator's heap grown, which the resident set would then count.
bool same_content(const std::string& path, const std::string& expected) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    char piece[16384];
    size_t at = 0;
    while (in.read(piece, sizeof piece) || in.gcount() > 0) {
        const size_t got = static_cast<size_t>(in.gcount());
        if (at + got > expected.size() || expected.compare(at, got, piece, got) != 0) return false;
        at += got;
    }
    return at == expected.size();
}

bool exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

// The entries of a folder of /proc, "." and ".." not counted.
int entries(const char* folder) {
    int n = 0;
    if (DIR* d = opendir(folder)) {
        while (const dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

int open_fds() { return entries("/proc/self/fd") - 1; }  // less the listing's own

int threads() { return entries("/proc/self/task"); }

long rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// What the library printed since the last call (its standard output and
// error and the fetch command's, all appended to kConsole).
std::string take_console() {
    std::fflush(stdout);
    std::fflush(stderr);
    std::string text = qvtest::read_file(kConsole);
    if (truncate(kConsole.c_str(), 0) != 0) die("cannot truncate the console file");
    return text;
}

bool has(const std::string& text, const char* what) { return text.find(what) != std::string::npos; }

// ---- the two servers ---------------------------------------------------------

pid_t spawn(const std::vector<std::string>& argv) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDOUT_FILENO);
        dup2(null, STDERR_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

void wait_for_file(const std::string& path, const char* what) {
    for (int i = 0; i < 800 && !exists(path); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (!exists(path)) die(std::string(what) + " did not come up");
}

pid_t start_hbserver() {
    const std::string port_file = kWork + "/hb.port";
    unlink(port_file.c_str());
    const pid_t pid = spawn({QV_PYTHON, QV_HBSERVER, "--port", std::to_string(kHbPort), "--record-dir", kHbDir,
                             "--control", kControl, "--port-file", port_file});
    wait_for_file(port_file, "the heartbeat server");
    return pid;
}

// The heartbeat server's reply instructions for the next operation's requests.
void hb_replies(long op, const std::string& instructions) {
    // The number makes every content new, which restarts the sequence.
    put_file(kControl, "# operation " + std::to_string(op) + "\n" + instructions + "\n");
}

// The raw records of what the server received are not needed: only its
// reassembled files are compared.
void prune_hb_records() {
    if (DIR* d = opendir(kHbDir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 5 && name.compare(name.size() - 5, 5, ".http") == 0)
                unlink((kHbDir + "/" + name).c_str());
        }
        closedir(d);
    }
    unlink((kHbDir + "/requests.jsonl").c_str());
}

struct FtpServer {
    pid_t pid = -1;
    long starts = 0, kills = 0, stops = 0;

    void start() {
        if (pid > 0) return;
        const std::string port_file = kWork + "/ftp.port";
        unlink(port_file.c_str());
        pid = spawn({QV_FTP_PYTHON, QV_SOURCE_DIR "/tools/ftpserver.py", "--root", kFtpRoot, "--user", kFtpUser,
                     "--password-file", kWork + "/ftp.password", "--port", std::to_string(kFtpPort), "--port-file",
                     port_file});
        wait_for_file(port_file, "the FTP server");
        ++starts;
    }
    // SIGKILL: the server dies as in a power cut, connections and all.
    void stop(bool abrupt) {
        if (pid <= 0) return;
        kill(pid, abrupt ? SIGKILL : SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
        ++(abrupt ? kills : stops);
    }
    bool up() const { return pid > 0; }
};

// ---- the player's content --------------------------------------------------

std::string random_bytes(size_t size) {
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(uniform(0, 255));
    return bytes;
}

// The schedule and program downloads fetch week1 and Lunch; the resumes
// continue week2 with its programs Evening and Night, so that neither finds
// the other's files in the staging directory.
const char kSchedule1[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Schedule name=\"week1\" nProgram=\"1\">\n"
    "  <Program name=\"Lunch\" nFile=\"2\"/>\n</Schedule>\n";
const char kSchedule2[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Schedule name=\"week2\" nProgram=\"2\">\n"
    "  <Program name=\"Evening\" nFile=\"2\"/>\n  <Program name=\"Night\" nFile=\"1\"/>\n</Schedule>\n";

std::map<std::string, std::string> make_ftp_tree() {
    std::map<std::string, std::string> files = {
        {"content/week1.she", kSchedule1},
        {"content/Lunch.xml", "<?xml version=\"1.0\"?>\n<Program name=\"Lunch\"/>\n"},
        {"content/Lunch/menu.mpg", random_bytes(3 << 20)},
        {"content/Lunch/sub/logo.png", random_bytes(300000)},
        {"content/week2.she", kSchedule2},
        {"content/Evening.xml", "<?xml version=\"1.0\"?>\n<Program name=\"Evening\"/>\n"},
        {"content/Evening/close.jpg", random_bytes(1 << 20)},
        {"content/Evening/sub/open.jpg", random_bytes(200000)},
        {"content/Night.xml", "<?xml version=\"1.0\"?>\n<Program name=\"Night\"/>\n"},
        {"content/Night/stars.mpg", random_bytes(2 << 20)},
    };
    for (const auto& [path, bytes] : files) put_file(kFtpRoot + "/" + path, bytes);
    put_file(kWork + "/ftp.password", kFtpPassword);
    return files;
}

RVN_Download_Schedule_Param source(const char* schedule) {
    RVN_Download_Schedule_Param p{};
    std::snprintf(p.name, sizeof p.name, "%s", schedule);
    std::snprintf(p.ftpPath, sizeof p.ftpPath, "127.0.0.1:%d/content", kFtpPort);
    std::snprintf(p.ftpUser, sizeof p.ftpUser, "%s", kFtpUser);
    std::snprintf(p.ftpPwd, sizeof p.ftpPwd, "%s", kFtpPassword);
    p.ftpMode = uniform(0, 1);
    return p;
}

// The event-log ring as the platform writes it: when the ring index moves on,
// the slots it passed are complete, each with a text of its own.
struct Ring {
    int index = 0;
    long generation = 0;
    std::vector<std::string> content = std::vector<std::string>(kRingSlots);
    std::vector<long> generation_of = std::vector<long>(kRingSlots);
    // The uploads that sent each slot since the platform last wrote it.
    std::vector<std::string> sent_by = std::vector<std::string>(kRingSlots);
    long written = 0, overwritten_undelivered = 0;

    static std::string path(int slot) { return "/mnt/sd/config/eventlog_" + std::to_string(slot) + ".xml"; }
    static std::string on_server(int slot) {
        return kHbDir + "/files/eventlog_" + kDevice + "_" + std::to_string(slot) + ".xml";
    }

    // Notes, from an upload's console, which slots it sent and whether a
    // call of a slot's transfer was given up.
    void note_uploads(const std::string& console, long op, const char* kind) {
        const std::string marker = std::string("==> eventlog_") + kDevice + "_";
        int slot = -1;
        bool given_up = false;
        auto close = [&] {
            if (slot >= 0)
                sent_by[slot] +=
                    " " + std::string(kind) + " " + std::to_string(op) + (given_up ? " (a call given up)" : "");
        };
        std::istringstream lines(console);
        std::string line;
        while (std::getline(lines, line)) {
            const size_t at = line.find(marker);
            if (at != std::string::npos) {
                close();
                const std::string rest = line.substr(at + marker.size());
                slot = std::isdigit(static_cast<unsigned char>(rest[0])) ? std::atoi(rest.c_str()) : -1;
                given_up = false;
            } else if (line.find("SendSysLogDataToServer() Retry: 5") != std::string::npos) {
                given_up = true;
            }
        }
        close();
    }

    void state_file() const {
        put_file(kSimState, std::string("device_name = ") + kDevice + "\nsyslog_file = " + kMemoryLog +
                                "\neeprom.71 = " + std::to_string(index) + "\n");
    }

    void advance(int slots, long op) {
        for (int i = 0; i < slots; ++i) {
            const int slot = index;
            if (!content[slot].empty() && !same_content(on_server(slot), content[slot])) {
                ++overwritten_undelivered;
                std::fprintf(figures,
                             "  slot %d (content %ld) overwritten at operation %ld before it was delivered; "
                             "sent by:%s\n",
                             slot, generation_of[slot], op, sent_by[slot].empty() ? " none" : sent_by[slot].c_str());
            }
            std::string text =
                "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<EventLog gen=\"" + std::to_string(++generation) + "\">\n";
            const size_t size = static_cast<size_t>(uniform(200, 20000));
            for (int n = 0; text.size() < size; ++n)
                text += "<Event><T>" + std::to_string(generation * 1000 + n) + "</T><Text>played item " +
                        std::to_string(n) + "</Text></Event>\n";
            text += "</EventLog>\n";
            put_file(path(slot), text);
            // Moved in, so the slot holds this text's size, not the largest it ever held.
            content[slot] = std::move(text);
            generation_of[slot] = generation;
            std::string().swap(sent_by[slot]);
            ++written;
            index = (index + 1) % kRingSlots;
        }
        state_file();
    }
};

// ---- operations ---------------------------------------------------------------

enum Kind { kReport, kSingleUpload, kFullUpload, kScheduleDownload, kProgramDownload, kResume, kKinds };
const char* kKindNames[kKinds] = {"report",           "single upload", "full upload", "schedule download",
                                  "program download", "resume"};

struct Outcome {
    bool ok = true;
    std::string why;
};

// A failure not made good yet: once a later call of its kind succeeds it is
// printed and dropped.
struct Failure {
    long op;
    Kind kind;
    std::string why;
    long next_of_kind = -1;  // the next operation of the kind
    bool next_ok = false;    // and whether it succeeded
};

struct ReportCall {
    void (*call)();
    const char* success;
};
const ReportCall kReports[] = {
    {GetStorageInfo, "[qvagent] Send Storage Info ok\n"},
    {GetSysInfo, "[qvagent] Send System Info ok\n"},
    {GetTimeInfo, "[qvagent] Send Time Info ok\n"},
    {GetLANInfo, "[qvagent] Send LAN Info ok\n"},
    {GetPlayerPlayInfo, "[qvagent] Send PlayerPlay Info ok\n"},
};

Outcome judge_upload(const std::string& console) {
    Outcome o;
    if (has(console, "SendSysLogDataToServer() Retry: 5")) {
        o.ok = false;
        o.why = "a piece given up after five attempts";
    } else if (has(console, "SendPlayerAllLogsFlagToServer() Retry: 5")) {
        o.ok = false;
        o.why = "an all-logs signal given up after five attempts";
    }
    return o;
}

// Where each file lands in the staging directory, and its path on the server.
using Staged = std::vector<std::pair<std::string, std::string>>;

// Why the staged copies are not the server's files; empty when they are.
std::string staged_mismatch(const std::map<std::string, std::string>& tree, const Staged& files) {
    for (const auto& [name, on_server] : files) {
        const std::string staged = kStaging + "/" + name;
        if (!exists(staged)) return name + " missing";
        if (!same_content(staged, tree.at(on_server))) return name + " differs from the server's";
    }
    return "";
}

// A program's sub-folder files land in the program's own folder.
const Staged kScheduleFiles = {{"week1.she", "content/week1.she"}};
const Staged kLunchFiles = {{"Lunch.xml", "content/Lunch.xml"},
                            {"Lunch/menu.mpg", "content/Lunch/menu.mpg"},
                            {"Lunch/logo.png", "content/Lunch/sub/logo.png"}};
const Staged kResumeFiles = {{"week2.she", "content/week2.she"},
                             {"Evening.xml", "content/Evening.xml"},
                             {"Evening/close.jpg", "content/Evening/close.jpg"},
                             {"Evening/open.jpg", "content/Evening/sub/open.jpg"},
                             {"Night.xml", "content/Night.xml"},
                             {"Night/stars.mpg", "content/Night/stars.mpg"}};

// One sample of the figures: resident set, the library's live heap, descriptors, threads.
struct Sample {
    long rss;
    long long heap_bytes, heap_blocks;
    int fds, threads;
};

Sample sample() {
    return {rss_kib(), qvbench::library_live_bytes(), qvbench::library_live_blocks(), open_fds(), threads()};
}

void print_sample(const char* when, const Sample& s) {
    std::fprintf(figures, "%s open fds %d, threads %d, RSS %ld KiB, library heap %lld bytes in %lld blocks", when,
                 s.fds, s.threads, s.rss, s.heap_bytes, s.heap_blocks);
}

std::atomic<int> manager_signals{0};
void on_manager_signal(int) { ++manager_signals; }

// A new download of these names starts from nothing (a host runs
// clean_temp first; only these go, so that a pending resume keeps its files).
void unstage(std::initializer_list<const char*> names) {
    std::error_code ec;
    for (const char* name : names) std::filesystem::remove_all(kStaging + "/" + name, ec);
}

}  // namespace

int main(int argc, char** argv) {
    qvbench::mark_main_thread();
    const long operations = argc > 1 ? std::atol(argv[1]) : 10000;
    const unsigned seed = argc > 2 ? static_cast<unsigned>(std::atol(argv[2])) : 15u;
    FILE* data = nullptr;
    if (argc > 3 && (data = std::fopen(argv[3], "w")) == nullptr) die(std::string("cannot write ") + argv[3]);
    rng.seed(seed);
    if (std::getenv("QV_SANDBOX") == nullptr) die("run inside tools/sandbox.sh (bench/soak.sh)");

    if (std::system(("rm -rf " + kWork + " && mkdir -p " + kHbDir + " " + kStaging + " /mnt/sd/config").c_str()) != 0)
        die("cannot make " + kWork);
    const int terminal = dup(STDOUT_FILENO);
    figures = fdopen(terminal, "w");
    setvbuf(figures, nullptr, _IOLBF, 0);
    if (!std::freopen(kConsole.c_str(), "a", stdout) || !std::freopen(kConsole.c_str(), "a", stderr))
        die("cannot redirect the console");
    const std::string path = std::string(QV_SOURCE_DIR "/sim:") + (std::getenv("PATH") ? std::getenv("PATH") : "");
    setenv("PATH", path.c_str(), 1);
    setenv("QV_ZXWGET_TEST_TIMEOUT", "1", 1);
    setenv("QV_SIM_STATE", kSimState.c_str(), 1);
    put_file("/tmp/zaDidurud.pid", std::to_string(getpid()) + "\n");
    struct sigaction action {};
    action.sa_handler = on_manager_signal;
    action.sa_flags = SA_RESTART;
    sigaction(40, &action, nullptr);

    Ring ring;
    ring.state_file();
    put_file(kMemoryLog, "<?xml version=\"1.0\"?>\n<EventLog mem=\"1\"/>\n");
    const auto tree = make_ftp_tree();
    const pid_t hb = start_hbserver();
    hb_replies(0, "ok");
    FtpServer ftp;
    ftp.start();
    std::string address = "127.0.0.1:" + std::to_string(kHbPort);
    {
        qvbench::LibraryCall call;
        GetInfoFunInit(address.data());
    }

    std::fprintf(figures, "soak: %ld operations, seed %u%s\n", operations, seed,
                 qvbench::heap_tags_available() ? "" : " (no heap tags under a sanitizer: library heap 0)");
    const Sample at_start = sample();
    print_sample("start:  ", at_start);
    std::fprintf(figures, "\n");
    if (data) std::fprintf(data, "# operation rss_kib heap_bytes heap_blocks fds threads\n");
    Sample warm = at_start;

    std::vector<Failure> failures;  // not made good yet
    long failures_total = 0, by_next = 0, later = 0;
    long count[kKinds] = {}, failed[kKinds] = {};
    double busy[kKinds] = {};
    long waits = 0, waited_seconds = 0, resume_in_progress = 0, mid_download_kills = 0;
    int ftp_down_for = 0;         // download operations left before a stopped server comes back
    bool resume_pending = false;  // a resume that did not complete: its file is still there
    const auto started = std::chrono::steady_clock::now();

    for (long op = 1; op <= operations; ++op) {
        if (op == kWarmUp) {
            warm = sample();
            print_sample("warm:   ", warm);
            std::fprintf(figures, " (after %d operations)\n", kWarmUp);
        }
        const int pick = uniform(0, 99);
        const Kind kind = pick < 45   ? kReport
                          : pick < 60 ? kSingleUpload
                          : pick < 75 ? kFullUpload
                          : pick < 85 ? kScheduleDownload
                          : pick < 94 ? kProgramDownload
                                      : kResume;
        ++count[kind];
        const bool download = kind >= kScheduleDownload;

        // The heartbeat server: healthy, or one call's attempts failing in a
        // mode of its own (five of them: the call is given up).
        std::string replies = "ok";
        if (!download && chance(0.3)) {
            static const char* kModes[] = {"fault", "notfound", "garbage",         "close-mid",
                                           "reset", "wrongop",  "status:code=503", "noresult"};
            const char* mode = kModes[uniform(0, 7)];
            const int before = uniform(0, kind == kReport ? 0 : kind == kSingleUpload ? 6 : 30);
            const int attempts = chance(0.6) ? 5 : uniform(1, 4);
            replies.clear();
            for (int i = 0; i < before; ++i) replies += "ok ";
            for (int i = 0; i < attempts; ++i) replies += std::string(mode) + " ";
            replies += "ok";
        }
        hb_replies(op, replies);

        // The FTP server: stopped now and then for a few downloads, or killed
        // in the middle of one.
        std::thread killer;
        if (download) {
            if (ftp_down_for > 0 && --ftp_down_for == 0) ftp.start();
            if (ftp.up() && chance(0.02)) {
                ftp.stop(false);
                ftp_down_for = uniform(1, 3);
            } else if (ftp.up() && chance(0.1)) {
                // Within the time such a download takes when nothing fails.
                const int after_ms = uniform(1, kind == kScheduleDownload ? 20 : kind == kProgramDownload ? 50 : 120);
                ++mid_download_kills;
                killer = std::thread([&ftp, after_ms] {
                    qvbench::mark_soak_thread();
                    std::this_thread::sleep_for(std::chrono::milliseconds(after_ms));
                    ftp.stop(true);
                });
            }
        }

        Outcome outcome;
        const auto op_start = std::chrono::steady_clock::now();
        switch (kind) {
            case kReport: {
                const ReportCall& r = kReports[uniform(0, static_cast<int>(std::size(kReports)) - 1)];
                {
                    qvbench::LibraryCall call;
                    r.call();
                }
                const std::string console = take_console();
                if (!has(console, r.success)) outcome = {false, "given up after five attempts"};
                break;
            }
            case kSingleUpload:
            case kFullUpload: {
                ring.advance(uniform(0, 3), op);
                take_console();
                {
                    qvbench::LibraryCall call;
                    if (kind == kSingleUpload) {
                        GetSystemLog();
                    } else {
                        char all[] = "";
                        GetAllSystemLog(all);
                    }
                }
                const std::string console = take_console();
                outcome = judge_upload(console);
                ring.note_uploads(console, op, kind == kSingleUpload ? "single" : "full");
                break;
            }
            case kScheduleDownload: {
                unstage({"week1.she"});
                RVN_Download_Schedule_Param p = source("week1");
                int got;
                {
                    qvbench::LibraryCall call;
                    got = download_schedulefile(&p);
                }
                take_console();
                const std::string mismatch = staged_mismatch(tree, kScheduleFiles);
                if (got != 1 || !mismatch.empty())
                    outcome = {false, "gave " + std::to_string(got) + (mismatch.empty() ? "" : ", " + mismatch)};
                break;
            }
            case kProgramDownload: {
                unstage({"Lunch.xml", "Lunch"});
                RVN_Download_Schedule_Param p = source("week1");
                int got;
                {
                    qvbench::LibraryCall call;
                    got = download_oneprogram(&p, "Lunch");
                }
                take_console();
                const std::string mismatch = staged_mismatch(tree, kLunchFiles);
                if (got < 1 || !mismatch.empty())
                    outcome = {false, "gave " + std::to_string(got) + (mismatch.empty() ? "" : ", " + mismatch)};
                break;
            }
            case kResume: {
                // A new cut download (the schedule's first bytes staged), or the
                // one that the last resume left unfinished.
                if (!resume_pending) {
                    unstage({"week2.she", "Evening.xml", "Evening", "Night.xml", "Night", "info.txt"});
                    RVN_Download_Schedule_Param p = source("week2");
                    {
                        qvbench::LibraryCall call;
                        if (WriteInfoFile(&p) != 1) die("WriteInfoFile failed");
                    }
                    put_file(kStaging + "/week2.she",
                             std::string(kSchedule2).substr(0, static_cast<size_t>(uniform(1, 100))));
                }
                qv::write_status_byte(QV_SHM_RESUME_FLAG, 0);  // the platform clears it after a resume
                const int signals_before = manager_signals;
                int started_thread;
                {
                    qvbench::LibraryCall call;
                    started_thread = CheckRedownload();
                }
                // The resume thread is the only other thread of this process.
                for (int i = 0; i < 60000 && threads() > 1; ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                if (threads() > 1) die("the resume thread did not end");
                const std::string console = take_console();
                const bool file_gone = !exists(kStaging + "/info.txt");
                const std::string mismatch = staged_mismatch(tree, kResumeFiles);
                resume_pending = !file_gone;
                if (started_thread != 0) {
                    outcome = {false, "CheckRedownload gave " + std::to_string(started_thread)};
                } else if (!file_gone || !mismatch.empty() || manager_signals == signals_before) {
                    outcome = {false, std::string(has(console, "download Uncomplete!") ? "download Uncomplete!"
                                                  : file_gone                          ? "complete"
                                                                                       : "ended without a banner") +
                                          (mismatch.empty() ? "" : ", " + mismatch) +
                                          (manager_signals == signals_before ? ", no signal 40" : "")};
                }
                if (resume_pending) ++resume_in_progress;
                break;
            }
            case kKinds: break;
        }
        busy[kind] += std::chrono::duration<double>(std::chrono::steady_clock::now() - op_start).count();
        if (killer.joinable()) {
            killer.join();
            ftp.start();
        }
        const std::vector<unsigned> slept = qvtest::sleeps();
        waits += static_cast<long>(slept.size());
        for (unsigned s : slept) waited_seconds += s;
        qvtest::reset_sleeps();

        // Made good: a later operation of this kind succeeded. The next call
        // of the kind may fail in its turn, by the servers' own chance: then
        // the first later one that succeeded made it good.
        for (auto f = failures.begin(); f != failures.end();) {
            if (f->kind != kind) {
                ++f;
                continue;
            }
            if (f->next_of_kind < 0) {
                f->next_of_kind = op;
                f->next_ok = outcome.ok;
            }
            if (!outcome.ok) {
                ++f;
                continue;
            }
            std::string next;
            if (f->next_ok) {
                ++by_next;
                next = "made good by the next call, operation " + std::to_string(op);
            } else {
                ++later;
                next = "next call (operation " + std::to_string(f->next_of_kind) +
                       ") failed too; made good by operation " + std::to_string(op);
            }
            std::fprintf(figures, "  failed: operation %ld %s: %s; %s\n", f->op, kKindNames[f->kind], f->why.c_str(),
                         next.c_str());
            f = failures.erase(f);
        }
        if (!outcome.ok) {
            ++failed[kind];
            ++failures_total;
            failures.push_back({op, kind, outcome.why});
        }
        if (op % kSampleEvery == 0) {
            prune_hb_records();
            const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            const Sample now = sample();
            std::fprintf(figures, "  ... %ld operations, %.0f s,", op, s);
            print_sample("", now);
            std::fprintf(figures, "\n");
            if (data) {
                std::fprintf(data, "%ld %ld %lld %lld %d %d\n", op, now.rss, now.heap_bytes, now.heap_blocks, now.fds,
                             now.threads);
                std::fflush(data);
            }
        }
    }

    // The end: both servers healthy, one clean full upload to send what is due.
    if (!ftp.up()) ftp.start();
    hb_replies(operations + 1, "ok");
    take_console();
    {
        qvbench::LibraryCall call;
        char all[] = "";
        GetAllSystemLog(all);
    }
    take_console();
    qvtest::reset_sleeps();
    std::vector<int> never;
    for (int slot = 0; slot < kRingSlots; ++slot)
        if (!ring.content[slot].empty() && !same_content(Ring::on_server(slot), ring.content[slot]))
            never.push_back(slot);
    prune_hb_records();

    const Sample at_end = sample();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::fprintf(figures, "\nfailed operations not made good:\n");
    for (const Failure& f : failures) {
        std::fprintf(figures, "  operation %ld %s: %s; %s\n", f.op, kKindNames[f.kind], f.why.c_str(),
                     f.next_of_kind < 0 ? "no later call of the kind" : "NOT made good by any later call");
    }
    const long never_good = static_cast<long>(failures.size());
    std::fprintf(figures, "\nby kind (calls / failed, mean time of a call):\n");
    for (int k = 0; k < kKinds; ++k)
        std::fprintf(figures, "  %-18s %6ld / %-5ld %7.1f ms\n", kKindNames[k], count[k], failed[k],
                     count[k] ? 1000 * busy[k] / count[k] : 0.0);
    std::fprintf(figures,
                 "failed operations: %ld; made good by the next call of the kind: %ld; by a later one: %ld; "
                 "never: %ld\n",
                 failures_total, by_next, later, never_good);
    std::fprintf(figures,
                 "FTP server: %ld starts, %ld stopped between downloads, %ld killed in the middle of one "
                 "(%ld kills planned)\n",
                 ftp.starts, ftp.stops, ftp.kills, mid_download_kills);
    std::fprintf(figures, "resumes left unfinished for a later call: %ld; signals 40 received: %d\n",
                 resume_in_progress, manager_signals.load());
    std::fprintf(figures, "retry waits observed, not waited: %ld (%ld s)\n", waits, waited_seconds);
    std::fprintf(figures,
                 "event-log slots written: %ld; overwritten before delivery: %ld; not on the server at the "
                 "end: %zu\n",
                 ring.written, ring.overwritten_undelivered, never.size());
    for (int slot : never) std::fprintf(figures, "  slot %d never delivered\n", slot);
    print_sample("end:    ", at_end);
    std::fprintf(figures, " (%.0f s)\n", seconds);
    std::fprintf(figures,
                 "growth after the warm-up: open fds %+d, threads %+d, RSS %+ld KiB, library heap %+lld bytes\n",
                 at_end.fds - warm.fds, at_end.threads - warm.threads, at_end.rss - warm.rss,
                 at_end.heap_bytes - warm.heap_bytes);
    if (data) std::fclose(data);

    ftp.stop(false);
    kill(hb, SIGTERM);
    waitpid(hb, nullptr, 0);
    return 0;
}
