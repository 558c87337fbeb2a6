// The heartbeat time log and the small text utilities that go with it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "qvagent.h"

namespace {
const char kTimeLogPath[] = "/tmp/HBMessage.txt";
}

char* int_to_str(unsigned int number) {
    static char digits[3];
    number %= 100;
    digits[0] = static_cast<char>('0' + number / 10);
    digits[1] = static_cast<char>('0' + number % 10);
    digits[2] = '\0';
    return digits;
}

char* GetPlayerTime(char* unused) {
    static char text[32];
    time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    // int_to_str reuses its buffer: each field is written out before the next call.
    int n = std::snprintf(text, sizeof text, "%d/%d/%d %s", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                          int_to_str(static_cast<unsigned>(local.tm_hour)));
    if (n < 0 || n >= static_cast<int>(sizeof text)) return text;
    n += std::snprintf(text + n, sizeof text - n, ":%s", int_to_str(static_cast<unsigned>(local.tm_min)));
    if (n >= static_cast<int>(sizeof text)) return text;
    std::snprintf(text + n, sizeof text - n, ":%s", int_to_str(static_cast<unsigned>(local.tm_sec)));
    return text;
}

int WriteTimeStamp(char* retry) {
    char line[64];
    const int length = std::snprintf(line, sizeof line, retry == nullptr ? "Player Time:%s \n" : "Retry Time:%s \n",
                                     GetPlayerTime(nullptr));
    const int fd = open(kTimeLogPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::printf("[qvagent] WriteTimeStamp: cannot open %s: %s\n", kTimeLogPath, std::strerror(errno));
        return EOF;
    }
    // One write of the whole line; a line that does not go in whole (a full
    // disk) is taken out again, so that the log holds whole lines only.
    struct stat before {};
    const bool sized = fstat(fd, &before) == 0;
    ssize_t written;
    do {
        written = write(fd, line, static_cast<size_t>(length));
    } while (written < 0 && errno == EINTR);
    int error = written == length ? 0 : (written < 0 ? errno : ENOSPC);
    if (error != 0 && written > 0 && sized && ftruncate(fd, before.st_size) != 0) error = errno;
    if (close(fd) != 0 && error == 0) error = errno;
    if (error == 0) return 0;
    std::printf("[qvagent] WriteTimeStamp: cannot write %s: %s\n", kTimeLogPath, std::strerror(error));
    return EOF;
}

char* toUpperString(char* text) {
    if (text == nullptr) return nullptr;
    for (char* p = text; *p != '\0'; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return text;
}
