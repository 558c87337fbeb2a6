// The heartbeat time log and the small text utilities that go with it.
#include <cctype>
#include <cstdio>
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
    FILE* log = std::fopen(kTimeLogPath, "a");
    if (log == nullptr) return EOF;
    std::fprintf(log, retry == nullptr ? "Player Time:%s \n" : "Retry Time:%s \n", GetPlayerTime(nullptr));
    return std::fclose(log);
}

char* toUpperString(char* text) {
    if (text == nullptr) return nullptr;
    for (char* p = text; *p != '\0'; ++p) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return text;
}
