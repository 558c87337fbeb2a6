#include "support/small_stack.h"

#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <thread>

namespace qvtest {
namespace {

struct Switch {
    ucontext_t caller{};
    ucontext_t small{};
    const std::function<void()>* fn = nullptr;
};

thread_local Switch* current = nullptr;

void on_small_stack() {
    (*current->fn)();
    // Returning goes to uc_link, the caller's context.
}

// getcontext returns twice in principle; kept apart so that nothing of the
// caller's needs to survive it.
__attribute__((noinline)) bool switch_to(char* stack, std::size_t stack_bytes, const std::function<void()>& fn) {
    Switch s;
    s.fn = &fn;
    if (getcontext(&s.small) != 0) return false;
    s.small.uc_stack.ss_sp = stack;
    s.small.uc_stack.ss_size = stack_bytes;
    s.small.uc_link = &s.caller;
    makecontext(&s.small, on_small_stack, 0);
    current = &s;
    bool ok = swapcontext(&s.caller, &s.small) == 0;
    current = nullptr;
    return ok;
}

bool run_here(std::size_t stack_bytes, const std::function<void()>& fn) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t usable = stack_bytes & ~static_cast<std::size_t>(15);
    const std::size_t mapped = page + (usable + page - 1) / page * page;
    void* region = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (region == MAP_FAILED) return false;
    char* base = static_cast<char*>(region);
    // The stack's lowest byte sits right above the guard page; the part of
    // the last mapped page beyond the stack stays unused.
    bool ok = mprotect(base, page, PROT_NONE) == 0 && switch_to(base + page, usable, fn);
    munmap(region, mapped);
    return ok;
}

}  // namespace

bool run_on_small_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
    bool ok = false;
    std::thread thread([&] { ok = run_here(stack_bytes, fn); });
    thread.join();
    return ok;
}

}  // namespace qvtest
