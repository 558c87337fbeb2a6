// The fetch command's log "/tmp/ftpret.txt" as any command (or anyone with
// write access to /tmp) may leave it: getftpfilenumber reads exactly the
// count of the summary in the last 17 bytes, or -1, and check_wget_log finds
// a text exactly when the log holds it, in both of its modes; the judgement
// of what became of each file reads any log, calls a log cut exactly when
// its last byte is not a line feed, and finds no failed or stale file in a
// log that names none of their marks.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "download/fetch_log.h"
#include "qvagent.h"

namespace {

const char kLog[] = "/tmp/ftpret.txt";
const char* const kFolderErrors[] = {"closing control connection", "No such file", "Connection timed out"};

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "fetch_log_fuzz: %s\n", what);
        std::abort();
    }
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The summary's reading: the last 17 bytes as a text, from after its first
// blank (or its second character when it begins with one), must read "in",
// a decimal number that fits an int and one more word.
int expected_count(const std::string& log) {
    std::string tail = log.size() > 17 ? log.substr(log.size() - 17) : log;
    tail = tail.substr(0, tail.find('\0'));
    size_t at;
    if (!tail.empty() && tail[0] == ' ') {
        at = 1;
    } else {
        at = tail.find(' ');
        if (at == std::string::npos) return -1;
        ++at;
    }
    if (tail.compare(at, 2, "in") != 0) return -1;
    at += 2;
    while (at < tail.size() && blank(tail[at])) ++at;
    size_t digits = at;
    if (digits < tail.size() && (tail[digits] == '-' || tail[digits] == '+')) ++digits;
    const size_t first_digit = digits;
    while (digits < tail.size() && std::isdigit(static_cast<unsigned char>(tail[digits]))) ++digits;
    if (digits == first_digit) return -1;
    const std::string number = tail.substr(at, digits - at);
    at = digits;
    while (at < tail.size() && blank(tail[at])) ++at;
    if (at == tail.size()) return -1;  // no word after the number
    errno = 0;
    const long long value = std::strtoll(number.c_str(), nullptr, 10);
    // A number that does not fit an int is no count.
    if (errno != 0 || value < INT_MIN || value > INT_MAX) return -1;
    return static_cast<int>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string log(reinterpret_cast<const char*>(data), size);
    if (std::FILE* f = std::fopen(kLog, "wb")) {
        std::fwrite(log.data(), 1, log.size(), f);
        std::fclose(f);
    }
    static std::FILE* devnull = std::fopen("/dev/null", "w");
    std::FILE* console = stdout;
    stdout = devnull;

    const int expected = expected_count(log);
    const int count = getftpfilenumber();
    check(count == expected, "the file count is not the summary's");

    char path[sizeof kLog];
    std::memcpy(path, kLog, sizeof kLog);
    for (const char* error : kFolderErrors) {
        const bool held = log.find(error) != std::string::npos;
        char text[64];
        std::snprintf(text, sizeof text, "%s", error);
        check(check_wget_log(path, text, 1) == (held ? 0 : -2), "must-be-present mode");
        check(check_wget_log(path, text, 0) == (held ? -2 : 0), "must-be-absent mode");
        check(check_wget_log(path, text, 7) == (held ? -2 : 0), "another mode is not the absent mode");
    }
    // A text that the log surely holds: its first line, up to 24 bytes (a
    // text ends at a NUL, so it is cut there too).
    std::string first = log.substr(0, std::min(log.find('\n'), static_cast<size_t>(24)));
    first = first.substr(0, first.find('\0'));
    if (!log.empty()) {
        check(check_wget_log(path, &first[0], 1) == 0, "a text of the log's first line was not found");
        check(check_wget_log(path, &first[0], 0) == -2, "a text of the log's first line was not found");
    }

    const char prefix[] = "/mnt/system/upgrade/stemp/";
    const qv::FetchLogVerdict verdict = qv::judge_fetch_log(kLog, prefix);
    check(verdict.cut == (!log.empty() && log.back() != '\n'),
          "a log called cut, or not, by another byte than its last");
    bool marked = log.find("Length: ") != std::string::npos || log.find(prefix) != std::string::npos;
    for (const char* mark : {"Giving up.", "Control connection closed.", "Data transfer aborted.", "Cannot write to "})
        marked = marked || log.find(mark) != std::string::npos;
    check(marked || (!verdict.file_failed && verdict.larger_than_served.empty()), "a file failed without a mark");
    check(verdict.larger_than_served.empty() || log.find("Length: ") != std::string::npos, "stale without a length");

    unlink(kLog);
    check(getftpfilenumber() == -1, "a missing log gave a count");
    check(check_wget_log(path, &first[0], 1) == -1 && check_wget_log(path, &first[0], 0) == -1,
          "a missing log was searched");
    stdout = console;
    return 0;
}
