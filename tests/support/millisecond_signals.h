// SIGALRM every millisecond with a handler installed without SA_RESTART, as a
// host with a fast timer has it: every blocking call of the library's gets
// interrupted sooner or later. The old handler and a stopped timer come back
// at the end of the scope.
#pragma once

#include <csignal>

namespace qvtest {

class MillisecondSignals {
public:
    MillisecondSignals();
    ~MillisecondSignals();
    MillisecondSignals(const MillisecondSignals&) = delete;
    MillisecondSignals& operator=(const MillisecondSignals&) = delete;

    // Signals handled since the last scope began.
    static long delivered();

private:
    struct sigaction saved_ {};
};

}  // namespace qvtest
