/*
 * Counts the allocations made while armed and fails a chosen one. malloc, calloc and realloc
 * arrive through the __wrap_ functions, operator new through the replacements at the end, and both
 * ask should_fail() before they go on to the real allocator. torture() drives this run by run:
 * prepare, arm, call, disarm, then check with the captured output. The counter belongs to the
 * whole process, so an allocation of another thread counts too while it is armed.
 */
#include "support/alloc_torture.h"

#include <atomic>
#include <cstdlib>
#include <exception>
#include <new>

#include <gtest/gtest.h>

#include "support/capture.h"

extern "C" {
void* __real_malloc(size_t size);
void* __real_calloc(size_t count, size_t size);
void* __real_realloc(void* block, size_t size);
}

namespace qvtest {
namespace {
std::atomic<bool> armed{false};
std::atomic<long> seen{0};
std::atomic<long> target{0};
std::atomic<bool> failed{false};

// True when this allocation is the one to fail.
bool should_fail() {
    if (!armed.load(std::memory_order_relaxed)) return false;
    // fetch_add gives the old value, so the first allocation after arming is n = 1. A target of 0
    // therefore never matches, and the run only counts.
    long n = seen.fetch_add(1) + 1;
    if (n != target.load()) return false;
    failed = true;
    return true;
}
}  // namespace

void arm_allocations(long fail_at) {
    seen = 0;
    failed = false;
    target = fail_at;
    armed = true;
}

long disarm_allocations() {
    armed = false;
    return seen.load();
}

bool allocation_failed() { return failed.load(); }

long torture(const std::function<void()>& call, const std::function<void(long n, const RunOutput&)>& check) {
    return torture([] {}, call, check);
}

long torture(const std::function<void()>& prepare, const std::function<void()>& call,
             const std::function<void(long n, const RunOutput&)>& check) {
    for (long n = 1;; ++n) {
        prepare();
        RunOutput output;
        long made = 0;
        {
            Capture capture;
            // A pointer to a literal, because the handlers below run while still armed: building a
            // std::string there could be counted or fail itself.
            const char* escaped = nullptr;
            arm_allocations(n);
            try {
                call();
            } catch (const std::bad_alloc&) {
                escaped = "std::bad_alloc";
            } catch (...) {
                escaped = "an exception";
            }
            // Disarmed before the capture is read and a failure is reported, since both may
            // allocate.
            made = disarm_allocations();
            capture.stop();
            output.out = capture.out();
            output.err = capture.err();
            if (escaped) ADD_FAILURE() << "allocation " << n << ": " << escaped << " left the library";
        }
        check(n, output);
        // The failed allocation is counted as well. A call with 3 allocations has failures in runs
        // 1 to 3; run 4 sees made = 3 and returns 3.
        if (made < n) return n - 1;
    }
}

}  // namespace qvtest

extern "C" {
void* __wrap_malloc(size_t size) { return qvtest::should_fail() ? nullptr : __real_malloc(size); }
void* __wrap_calloc(size_t count, size_t size) { return qvtest::should_fail() ? nullptr : __real_calloc(count, size); }
void* __wrap_realloc(void* block, size_t size) { return qvtest::should_fail() ? nullptr : __real_realloc(block, size); }
}

// The replaceable global allocation functions; the deallocation side stays
// the library's default (free), which matches __real_malloc.
void* operator new(size_t size) {
    if (qvtest::should_fail()) throw std::bad_alloc();
    // __real_malloc rather than malloc, so that one new is not counted again in __wrap_malloc.
    // Size 0 becomes 1 because malloc(0) may give null, which would be taken for a failure.
    void* block = __real_malloc(size ? size : 1);
    if (block == nullptr) throw std::bad_alloc();
    return block;
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    if (qvtest::should_fail()) return nullptr;
    return __real_malloc(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }
void operator delete[](void* block, size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
