/*
 * Replaces sleep() for the whole program: each request is recorded, the test's action runs, and
 * the call returns at once or goes on to the C library's sleep. The mutex guards the settings and
 * the record.
 */
#include "support/fake_sleep.h"

#include <dlfcn.h>

#include <mutex>

namespace qvtest {
namespace {
std::mutex guard;
std::vector<unsigned> recorded;
bool real_sleep = false;
std::function<void()> during;
}  // namespace

std::vector<unsigned> sleeps() {
    std::lock_guard<std::mutex> lock(guard);
    return recorded;
}

void reset_sleeps() {
    std::lock_guard<std::mutex> lock(guard);
    recorded.clear();
}

void use_real_sleep(bool real) {
    std::lock_guard<std::mutex> lock(guard);
    real_sleep = real;
}

void during_sleeps(std::function<void()> action) {
    std::lock_guard<std::mutex> lock(guard);
    during = std::move(action);
}

}  // namespace qvtest

extern "C" unsigned int sleep(unsigned int seconds) {
    bool real;
    std::function<void()> during;
    {
        std::lock_guard<std::mutex> lock(qvtest::guard);
        qvtest::recorded.push_back(seconds);
        real = qvtest::real_sleep;
        during = qvtest::during;
    }
    // Runs on a copy after the lock is released, so the action may itself call sleeps() or
    // during_sleeps() without a deadlock.
    if (during) during();
    if (!real) return 0;
    using SleepFn = unsigned int (*)(unsigned int);
    // RTLD_NEXT finds the definition after this one; calling sleep() by name would recurse.
    static SleepFn libc_sleep = reinterpret_cast<SleepFn>(dlsym(RTLD_NEXT, "sleep"));
    return libc_sleep(seconds);
}
