// The exported readers of the fetch command's result log "/tmp/ftpret.txt"
// (getftpfilenumber, check_wget_log), which the fetch runner reads it with
// too, and the exported slash count beside them (GetCharCountInString).
#include <sys/types.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "download/fetch_runner.h"
#include "platform/regular_file.h"
#include "qvagent.h"

namespace {

// The summary "... in N files" is read from this many closing bytes.
constexpr std::size_t kTailSize = 17;

}  // namespace

int getftpfilenumber() {
    const qv::File owned_log = qv::open_regular_file(qv::kFetchLog);
    FILE* log = owned_log.get();
    if (log == nullptr) {
        std::printf("can't open %s.\n", qv::kFetchLog);
        return -1;
    }
    char tail[kTailSize + 1] = {};
    long size = 0;
    if (std::fseek(log, 0, SEEK_END) == 0) size = std::ftell(log);
    const long start = size > static_cast<long>(kTailSize) ? size - static_cast<long>(kTailSize) : 0;
    std::size_t got = 0;
    if (size > 0 && std::fseek(log, start, SEEK_SET) == 0) got = std::fread(tail, 1, kTailSize, log);
    tail[got] = '\0';

    const char* parse = nullptr;
    if (tail[0] == ' ') {
        parse = tail + 1;
    } else if (const char* blank = std::strchr(tail, ' ')) {
        parse = blank + 1;
    }
    if (parse == nullptr) return -1;
    // "in %d %s", with a number that does not fit an int read as no count rather than wrapped.
    int number_at = -1;
    std::sscanf(parse, "in %n", &number_at);
    if (number_at < 0) return -1;
    const char* number = parse + number_at;
    char* end = nullptr;
    errno = 0;
    const long long count = std::strtoll(number, &end, 10);
    if (end == number || errno == ERANGE || count < INT_MIN || count > INT_MAX) return -1;
    char word[kTailSize + 1];
    return std::sscanf(end, "%17s", word) == 1 ? static_cast<int>(count) : -1;
}

int check_wget_log(char* logPath, char* text, int mustBePresent) {
    if (logPath == nullptr || text == nullptr) return -1;
    const qv::File owned_log = qv::open_regular_file(logPath);
    FILE* log = owned_log.get();
    if (log == nullptr) return -1;
    const std::size_t text_length = std::strlen(text);
    char* line = nullptr;
    std::size_t capacity = 0;
    ssize_t length;
    bool found = false;
    // Lines of any length; memmem, so a NUL inside a line does not hide what follows it.
    while (!found && (length = getline(&line, &capacity, log)) >= 0) {
        found = memmem(line, static_cast<std::size_t>(length), text, text_length) != nullptr;
    }
    std::free(line);
    if (mustBePresent == 1) return found ? 0 : -2;
    return found ? -2 : 0;
}

int GetCharCountInString(char* text, const char* /*unused*/) {
    if (text == nullptr) return 0;
    int count = 0;
    for (const char* c = text; *c != '\0'; ++c) count += *c == '/';
    return count;
}
