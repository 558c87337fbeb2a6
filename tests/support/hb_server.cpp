/*
 * Runs a Python heartbeat server as a child process and exchanges data with it through files in a
 * private directory. start() passes their paths on the command line, then polls the port file
 * until the server listens. After that set_replies() swaps the control file, while requests() and
 * the received-file methods read what the server has recorded. The destructor stops the child
 * first, then searches its log for a Python traceback, and removes the directory last.
 */
#include "support/hb_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/capture.h"
#include "support/files.h"

namespace qvtest {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kStartLimit = std::chrono::seconds(5);
constexpr auto kStopLimit = std::chrono::seconds(3);
constexpr auto kPollStep = std::chrono::milliseconds(5);

bool same_ignoring_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower is defined only for unsigned char values and EOF, so a negative char has
               // to be cast first.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// A missing key and a value that is not a string, such as null, both give an empty string, so an
// absent text does not reject the whole record.
std::string text_of(const nlohmann::json& record, const char* key) {
    auto it = record.find(key);
    return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::vector<std::pair<std::string, std::string>> pairs_of(const nlohmann::json& record, const char* key) {
    std::vector<std::pair<std::string, std::string>> out;
    auto it = record.find(key);
    if (it == record.end() || !it->is_array()) return out;
    // at() throws for a pair with fewer than two entries and get() for one that is not text;
    // requests() catches both and reports the record as unreadable.
    for (const auto& pair : *it) out.emplace_back(pair.at(0).get<std::string>(), pair.at(1).get<std::string>());
    return out;
}

// Between fork and exec only async-signal-safe calls: the test program may
// have threads whose locks the child would inherit held.
[[noreturn]] void exec_server(char* const* argv, int null_fd, int log_fd, pid_t parent, long max_fd) {
    // The server goes when the test program goes, even if it crashes.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The death signal covers only a parent that dies after prctl; if it died before, the parent
    // id has already changed.
    if (getppid() != parent) _exit(1);
    // Only these descriptors: a test's pipe held open here would never see its end.
    dup2(null_fd, 0);
    dup2(log_fd, 1);
    dup2(log_fd, 2);
#ifdef SYS_close_range
    // One call closes every descriptor from 3 up. Where the kernel refuses it, or the headers lack
    // it, the loop closes them one by one.
    if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0)
#endif
        for (long fd = 3; fd < max_fd; ++fd) close(static_cast<int>(fd));
    // Every path is absolute; the test's own directory may be hidden from here.
    if (chdir("/") != 0) _exit(1);
    // The signal mask survives exec. With SIGTERM still blocked, the server would not react to
    // stop(), which would then wait out its limit and fail the test.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // An ignored signal stays ignored across exec, whereas a handler is reset by exec itself.
    signal(SIGTERM, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    execv(argv[0], argv);
    // Reached only when execv failed. Descriptor 2 is the server log by now, so start() quotes
    // this message when it finds the child gone.
    const char message[] = "cannot start " QV_PYTHON "\n";
    ssize_t ignored = write(2, message, sizeof message - 1);
    (void)ignored;
    _exit(127);
}

}  // namespace

// The pointer leads into this request's own vector and is valid only while the request lives. Of
// several equal names the first one counts.
const std::string* HbRequest::field(const std::string& name) const {
    for (const auto& [key, value] : fields)
        if (key == name) return &value;
    return nullptr;
}

const std::string* HbRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (same_ignoring_case(key, name)) return &value;
    return nullptr;
}

HbServer::HbServer(std::vector<std::string> replies, int port) {
    char pattern[] = "/tmp/qv-hbserver.XXXXXX";
    if (!mkdtemp(pattern)) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        throw std::runtime_error("heartbeat server: no directory");
    }
    dir_ = pattern;
    record_dir_ = dir_ + "/records";
    control_ = dir_ + "/control";
    port_file_ = dir_ + "/port";
    log_file_ = dir_ + "/server.log";
    // The destructor does not run for an object whose constructor throws, so the child and the
    // directory are cleaned up here.
    try {
        start(replies, port);
    } catch (...) {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
        throw;
    }
}

void HbServer::start(const std::vector<std::string>& replies, int port) {
    std::vector<std::string> args = {
        // Isolated from the environment and without site packages: the standard library is enough.
        QV_PYTHON,     "-I",        "-S",           QV_HBSERVER,
        "--host",      "127.0.0.1", "--port",       std::to_string(port),
        "--port-file", port_file_,  "--record-dir", record_dir_,
        "--control",   control_,
    };
    for (const std::string& instruction : replies) {
        args.push_back("--reply");
        args.push_back(instruction);
    }
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int log_fd = open(log_file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // Worked out before fork to keep the child's part small; the cap bounds the fallback loop in
    // exec_server() where the descriptor limit is huge.
    long max_fd = std::min(sysconf(_SC_OPEN_MAX), 65536L);
    pid_t parent = getpid();
    if (null_fd < 0 || log_fd < 0) {
        ADD_FAILURE() << "cannot open the server's log " << log_file_ << ": " << std::strerror(errno);
        if (null_fd >= 0) close(null_fd);
        if (log_fd >= 0) close(log_fd);
        throw std::runtime_error("heartbeat server: no log");
    }
    pid_ = fork();
    if (pid_ == 0) exec_server(argv.data(), null_fd, log_fd, parent, max_fd);
    close(null_fd);
    close(log_fd);
    if (pid_ < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        throw std::runtime_error("heartbeat server: no process");
    }

    const auto deadline = Clock::now() + kStartLimit;
    for (;;) {
        std::string text = read_file(port_file_);  // written in one step once the server listens
        // A file that is missing or lacks its final line feed, and a number that is not above 0,
        // both lead to another poll.
        if (!text.empty() && text.back() == '\n') {
            port_ = std::atoi(text.c_str());
            if (port_ > 0) return;
        }
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // waitpid has reaped the child, so its id may be reused. Clearing pid_ keeps the
            // constructor's cleanup from signalling a stranger.
            pid_ = -1;
            ADD_FAILURE() << "heartbeat server exited at start (status " << status << "):\n" << log();
            throw std::runtime_error("heartbeat server: exited");
        }
        if (Clock::now() > deadline) {
            ADD_FAILURE() << "heartbeat server did not listen within "
                          << std::chrono::duration_cast<std::chrono::seconds>(kStartLimit).count() << " s:\n"
                          << log();
            // Here the child still runs, so pid_ stays set and the stop() in the constructor's
            // handler ends it.
            throw std::runtime_error("heartbeat server: not listening");
        }
        std::this_thread::sleep_for(kPollStep);
    }
}

HbServer::~HbServer() {
    stop();
    const std::string text = log();
    // The server has ended, so the log is final. This also finds an exception that the server
    // survived before it exited with status 0.
    if (text.find("Traceback") != std::string::npos) ADD_FAILURE() << "heartbeat server failed:\n" << text;
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void HbServer::stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = Clock::now() + kStopLimit;
    pid_t done = 0;
    // waitpid gives 0 while the child runs and its id once it has ended. Polling instead of
    // blocking lets kStopLimit bound the wait.
    while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(kPollStep);
    if (done == 0) {
        // SIGKILL cannot be ignored, so the blocking wait that follows comes to an end.
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        ADD_FAILURE() << "heartbeat server ignored SIGTERM:\n" << log();
    } else if (done == pid_ && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        // Only a normal exit with code 0 passes. A server that SIGTERM kills outright, without
        // handling it, counts as failed too.
        ADD_FAILURE() << "heartbeat server ended with status " << status << ":\n" << log();
    }
    pid_ = -1;
}

std::string HbServer::log() const { return read_file(log_file_); }

std::optional<std::string> HbServer::received_file(const std::string& name) const {
    const std::string path = record_dir_ + "/files/" + name;
    std::error_code missing;
    // The overload with an error code answers false for a missing path, where the other one could
    // throw.
    if (!std::filesystem::is_regular_file(path, missing)) return std::nullopt;
    return read_file(path);
}

std::vector<std::string> HbServer::received_files() const {
    std::vector<std::string> names;
    std::error_code missing;
    // With an error code, a directory that does not exist gives an empty loop instead of an
    // exception, so no transfers means an empty list.
    for (const auto& entry : std::filesystem::directory_iterator(record_dir_ + "/files", missing))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string HbServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

// Two calls with {"ok"} write "# 1\nok\n" and then "# 2\nok\n", so the file differs although the
// instructions do not.
void HbServer::set_replies(const std::vector<std::string>& instructions) {
    // A fresh first line makes every call a change of content, which is what
    // restarts the server's sequence.
    std::string text = "# " + std::to_string(++generation_) + "\n";
    for (const std::string& instruction : instructions) {
        // Each instruction takes one line, so a line feed inside it would make two. The failure is
        // recorded, but the text is still written.
        if (instruction.empty() || instruction.find_first_of(" \t\r\n#") != std::string::npos)
            ADD_FAILURE() << "reply instruction \"" << instruction << "\" cannot go into the control file";
        text += instruction + "\n";
    }
    // The new text is written beside the control file and renamed over it once the stream is
    // closed. A rename within a directory is atomic, so a reader finds the old text or the new
    // one, never a part.
    const std::string fresh = control_ + ".new";
    {
        std::ofstream out(fresh, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) ADD_FAILURE() << "cannot write " << fresh;
    }
    if (std::rename(fresh.c_str(), control_.c_str()) != 0)
        ADD_FAILURE() << "cannot replace " << control_ << ": " << std::strerror(errno);
}

std::vector<HbRequest> HbServer::requests() const {
    std::vector<HbRequest> out;
    // From "A\nB" only "A\n" is kept; a text without any line feed is dropped whole and gives no
    // requests.
    std::string text = read_file(record_dir_ + "/requests.jsonl");
    // A line without its line feed is still being written.
    text.erase(text.rfind('\n') == std::string::npos ? 0 : text.rfind('\n') + 1);
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        try {
            const nlohmann::json record = nlohmann::json::parse(line);
            HbRequest r;
            // seq and raw_file are required: at() throws when one is missing, and the record is
            // reported and skipped while the loop goes on.
            r.seq = record.at("seq").get<int>();
            r.raw = read_file(record_dir_ + "/" + record.at("raw_file").get<std::string>());
            r.method = text_of(record, "method");
            r.path = text_of(record, "path");
            r.soap_action = text_of(record, "soapaction");
            r.operation = text_of(record, "operation");
            r.child = text_of(record, "child");
            r.reply = text_of(record, "reply");
            r.headers = pairs_of(record, "headers");
            r.fields = pairs_of(record, "fields");
            r.namespaces_ok = record.value("namespaces_ok", false);
            r.xml_error = text_of(record, "xml_error");
            const std::string reply_error = text_of(record, "reply_error");
            if (!reply_error.empty()) ADD_FAILURE() << "heartbeat server: " << reply_error;
            out.push_back(std::move(r));
        } catch (const nlohmann::json::exception& e) {
            ADD_FAILURE() << "unreadable request record: " << e.what() << "\n" << line;
        }
    }
    // one_report() takes the last element as the newest request, so the order must follow seq and
    // not the order of the lines.
    std::sort(out.begin(), out.end(), [](const HbRequest& a, const HbRequest& b) { return a.seq < b.seq; });
    return out;
}

HbRequest HbServer::one_report(const std::function<void()>& call, const std::string& console,
                               const char* operation) const {
    // The new request is found by counting: with 2 records before the call, 3 are expected after
    // it and the third is returned. Requests from another thread in between would upset this.
    const size_t before = requests().size();
    Capture capture;
    call();
    capture.stop();
    EXPECT_EQ(capture.out(), console);
    const std::vector<HbRequest> now = requests();
    EXPECT_EQ(now.size(), before + 1);
    // Without a new record, back() would give an older request or, on an empty list, be undefined.
    // The expectation above has already failed the test.
    if (now.size() <= before) return {};
    if (operation != nullptr) {
        EXPECT_EQ(now.back().operation, operation);
    }
    return now.back();
}

}  // namespace qvtest
