// The calling thread's own clock: the monotonic clock less the time the
// thread spent ready to run but waiting for a processor (the kernel's run
// delay). With every core busy it runs as on an idle machine, so a limit held
// against it measures the thread's work and its peer's silence, not the
// machine's load.
#pragma once

namespace qvtest {

// Milliseconds; the plain monotonic clock where the kernel gives no run delay.
long long own_clock_ms();

}  // namespace qvtest
