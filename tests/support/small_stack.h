// Runs a piece of code on a small stack with an inaccessible guard page right
// below it, on a thread of its own, the way a host with small task threads
// would call the library: using more stack than given faults at once instead
// of silently overwriting whatever lies below.
#pragma once

#include <cstddef>
#include <functional>

namespace qvtest {

// Runs fn on its own thread whose stack is stack_bytes (rounded down to 16)
// with a guard page below. glibc refuses thread stacks below 128 KiB on MIPS,
// so the thread switches onto the small stack itself (swapcontext) rather
// than asking pthread_create for it. False when the stack cannot be set up.
bool run_on_small_stack(std::size_t stack_bytes, const std::function<void()>& fn);

}  // namespace qvtest
