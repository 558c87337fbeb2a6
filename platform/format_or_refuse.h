// Fixed-size buffers filled only when the whole value fits: a cut path or
// URL would name another file, so a value that does not fit is refused.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace qv {

// Prints "Debug:OPERATION() refused: WHAT\n", the one form of every refusal.
void print_refusal(const char* operation, const char* what);

// vsnprintf into buffer (cleared first); false, with buffer left empty, when
// the result does not fit. The caller prints its own line.
bool format_whole(char* buffer, std::size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// format_whole that refuses a result which does not fit with
// "Debug:OPERATION() refused: WHAT does not fit SIZE bytes\n".
bool format_into(char* buffer, std::size_t size, const char* operation, const char* what, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

}  // namespace qv
