/*
 * Runs one process-wide interval timer and one shared counter for the life of a scope, so scopes
 * must not overlap.
 */
#include "support/millisecond_signals.h"

#include <sys/time.h>

namespace qvtest {
namespace {
volatile sig_atomic_t handled = 0;
void count_signal(int) { handled = handled + 1; }
}  // namespace

MillisecondSignals::MillisecondSignals() {
    handled = 0;
    struct sigaction action {};
    action.sa_handler = count_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: interrupted calls fail with EINTR
    sigaction(SIGALRM, &action, &saved_);
    itimerval every{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every, nullptr);
}

MillisecondSignals::~MillisecondSignals() {
    // A zero value disarms the timer; this comes before the old action returns, because SIGALRM's
    // default action ends the process.
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &saved_, nullptr);
}

long MillisecondSignals::delivered() { return handled; }

}  // namespace qvtest
