// For the download fuzz targets: the fetch command and the retry waits
// replaced inside the fuzz program, so that no input ever starts a program,
// touches the network or sleeps. Included by exactly one source file of a
// target (it defines execve and sleep for the whole program).
//
// The library forks its fetch command and executes it in the child: there
// the stand-in execve records the argument list (in a file of the fuzz
// process, read back by runs()), writes the result log that the URL asks
// for and ends the child. The sum of the URL's bytes modulo 4 picks
//   0  a retrieval of one file (a URL without ".xml" or ".she": three files)
//   1  no log at all (a command that did not start)
//   2  a failed folder fetch: "No such file" and a count of 0
//   3  a log that ends without the summary
// so every input meets successes, failures and the waits between runs.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace fakefetch {

enum class Outcome { Fetched, NoLog, NoSuchFile, NoSummary };

// The file where the children record the runs of the fuzz process `owner`.
inline std::string records_of(pid_t owner) { return "/tmp/qv-fakefetch." + std::to_string(owner) + ".runs"; }

// The runs so far, read back from the children's records: each argument as
// its length, ":" and its bytes; a line feed ends a run.
inline std::vector<std::vector<std::string>>& runs() {
    static std::vector<std::vector<std::string>> recorded;
    recorded.clear();
    std::FILE* f = std::fopen(records_of(getpid()).c_str(), "rb");
    if (f == nullptr) return recorded;
    std::vector<std::string> run;
    for (;;) {
        const int c = std::fgetc(f);
        if (c == EOF) break;
        if (c == '\n') {
            recorded.push_back(run);
            run.clear();
            continue;
        }
        std::ungetc(c, f);
        std::size_t length = 0;
        if (std::fscanf(f, "%zu:", &length) != 1) break;
        std::string arg(length, '\0');
        if (length > 0 && std::fread(&arg[0], 1, length, f) != length) break;
        run.push_back(arg);
    }
    std::fclose(f);
    return recorded;
}

inline std::vector<unsigned>& sleeps() {
    static std::vector<unsigned> recorded;
    return recorded;
}

// The thread whose waits are taken over: the one that runs the inputs.
// libFuzzer's own threads (its memory watch sleeps a second at a time) keep
// their real sleep.
inline std::thread::id& input_thread() {
    static std::thread::id id;
    return id;
}

// A "zxwget" first in PATH for the library to find; never executed.
inline void provide_command() {
    static bool done = false;
    if (done) return;
    done = true;
    const std::string dir = "/tmp/qv-fakefetch-bin";
    mkdir(dir.c_str(), 0755);
    const int fd = open((dir + "/zxwget").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
    if (fd >= 0) close(fd);
    const char* path = std::getenv("PATH");
    setenv("PATH", (dir + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
}

inline void reset() {
    provide_command();
    input_thread() = std::this_thread::get_id();
    unlink(records_of(getpid()).c_str());
    sleeps().clear();
}

inline bool ends_with(const std::string& text, const char* end) {
    const std::string tail(end);
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

inline Outcome outcome_of(const std::string& url) {
    unsigned sum = 0;
    for (unsigned char c : url) sum += c;
    return static_cast<Outcome>(sum % 4);
}

// The files a successful fetch of this URL reports.
inline int files_of(const std::string& url) { return ends_with(url, ".xml") || ends_with(url, ".she") ? 1 : 3; }

inline std::string log_option(const std::vector<std::string>& args) {
    for (const std::string& a : args)
        if (a.compare(0, 2, "-o") == 0) return a.substr(2);
    return "";
}

}  // namespace fakefetch

// In the library's child of the fuzz process, in place of the fetch command.
extern "C" int execve(const char*, char* const argv[], char* const[]) {
    std::vector<std::string> args;
    for (char* const* a = argv; *a != nullptr; ++a) args.emplace_back(*a);
    std::string record;
    for (const std::string& a : args) record += std::to_string(a.size()) + ":" + a;
    record += '\n';
    const int records = open(fakefetch::records_of(getppid()).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (records >= 0) {
        if (write(records, record.data(), record.size()) < 0) _exit(126);
        close(records);
    }
    const std::string url = args.size() > 1 ? args[1] : "";
    const std::string log = fakefetch::log_option(args);
    const fakefetch::Outcome outcome = fakefetch::outcome_of(url);
    if (outcome != fakefetch::Outcome::NoLog && !log.empty()) {
        if (std::FILE* f = std::fopen(log.c_str(), "w")) {
            // Never the URL: a name from outside could spell one of the error texts.
            std::fprintf(f, "--2026-12-23 10:00:00--  ftp://fetched\n");
            switch (outcome) {
                case fakefetch::Outcome::Fetched:
                    std::fprintf(f, "FINISHED\nDownloaded: 12 bytes in %d files\n", fakefetch::files_of(url));
                    break;
                case fakefetch::Outcome::NoSuchFile:
                    std::fprintf(f, "No such file `x'.\nDownloaded: 0 bytes in 0 files\n");
                    break;
                default: std::fprintf(f, "Connection refused.\n"); break;
            }
            std::fclose(f);
        }
    }
    // As a command that could not be started when it leaves no log.
    _exit(outcome == fakefetch::Outcome::NoLog ? 127 : 0);
}

extern "C" unsigned int sleep(unsigned int seconds) {
    if (std::this_thread::get_id() == fakefetch::input_thread()) {
        fakefetch::sleeps().push_back(seconds);
        return 0;
    }
    struct timespec wait = {static_cast<time_t>(seconds), 0};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
    return 0;
}
