/*
 * Formats text into fixed buffers whole or not at all. format_into passes its arguments to
 * format_whole, which decides whether they fit, and prints the refusal only when they do not.
 */
#include "platform/format_or_refuse.h"

#include <cstdio>
#include <cstring>

namespace qv {

void print_refusal(const char* operation, const char* what) {
    std::printf("Debug:%s() refused: %s\n", operation, what);
}

bool format_whole(char* buffer, std::size_t size, const char* format, va_list args) {
    std::memset(buffer, 0, size);
    const int length = std::vsnprintf(buffer, size, format, args);
    // vsnprintf returns the full length without the terminator, so a 64-byte buffer takes 63
    // characters and refuses 64.
    if (length >= 0 && static_cast<std::size_t>(length) < size) return true;
    std::memset(buffer, 0, size);
    return false;
}

bool format_into(char* buffer, std::size_t size, const char* operation, const char* what, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const bool whole = format_whole(buffer, size, format, args);
    va_end(args);
    if (whole) return true;
    char line[128];
    std::snprintf(line, sizeof line, "%s does not fit %zu bytes", what, size);
    print_refusal(operation, line);
    return false;
}

}  // namespace qv
