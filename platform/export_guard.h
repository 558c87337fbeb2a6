// The one guard of every exported function: no exception leaves the library.
// One that would (memory exhausted) gives the function's failure result,
// after the function's own line.
#pragma once

#include <type_traits>

namespace qv {

// Runs body; when it throws, runs tell (which prints the line) and gives
// failure (nothing for a body without a result).
template <class Result, class Body, class Tell>
Result guard_export(Result failure, Body&& body, Tell&& tell) {
    try {
        return body();
    } catch (...) {
        tell();
        return failure;
    }
}

template <class Body, class Tell>
void guard_export(Body&& body, Tell&& tell) {
    try {
        body();
    } catch (...) {
        tell();
    }
}

// Prints "Debug:OPERATION() out of memory, gave up\n" without needing memory.
void print_out_of_memory(const char* operation);

// guard_export with the downloads' line "Debug:OPERATION() out of memory, gave up\n".
template <class Result, class Body>
Result no_throw(const char* operation, Result failure, Body&& body) {
    return guard_export(failure, body, [operation] { print_out_of_memory(operation); });
}

}  // namespace qv
