// For the download fuzz targets: the fetch command and the retry waits
// replaced inside the fuzz program, so that no input ever starts a program,
// touches the network or sleeps. Included by exactly one source file of a
// target (it defines posix_spawnp and sleep for the whole program).
//
// The stand-in fetch records each argument list and writes the result log
// that the URL asks for: the sum of the URL's bytes modulo 4 picks
//   0  a retrieval of one file (a URL without ".xml" or ".she": three files)
//   1  no log at all (a command that did not start)
//   2  a failed folder fetch: "No such file" and a count of 0
//   3  a log that ends without the summary
// so every input meets successes, failures and the waits between runs.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace fakefetch {

enum class Outcome { Fetched, NoLog, NoSuchFile, NoSummary };

inline std::vector<std::vector<std::string>>& runs() {
    static std::vector<std::vector<std::string>> recorded;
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

inline void reset() {
    input_thread() = std::this_thread::get_id();
    runs().clear();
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

extern "C" int posix_spawnp(pid_t*, const char*, const posix_spawn_file_actions_t*, const posix_spawnattr_t*,
                            char* const argv[], char* const[]) {
    std::vector<std::string> args;
    for (char* const* a = argv; *a != nullptr; ++a) args.emplace_back(*a);
    fakefetch::runs().push_back(args);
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
    // As a command that cannot be started: the runner does not wait for it.
    return ENOENT;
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
