#include "platform/export_guard.h"

#include <cstdio>

namespace qv {

void print_out_of_memory(const char* operation) {
    // Not through printf's formatting: a line that needs no memory of its own.
    std::fputs("Debug:", stdout);
    std::fputs(operation, stdout);
    std::fputs("() out of memory, gave up\n", stdout);
    std::fflush(stdout);
}

}  // namespace qv
