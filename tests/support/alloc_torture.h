// Allocation torture: the test program that links this (with the linker
// options of qv_add_torture_test) sees every malloc, calloc, realloc and
// operator new of the code linked into it, and can make exactly one of them
// fail: the N-th after arming. Run an operation once to count its
// allocations, then once for each N, and check after every run that it ended
// in its documented failure result.
#pragma once

#include <functional>
#include <string>

namespace qvtest {

// Arms the counter: the fail_at-th allocation from now fails (0: none fails).
void arm_allocations(long fail_at);
// Disarms; gives the number of allocations seen since arming.
long disarm_allocations();
// Whether the armed failure has happened.
bool allocation_failed();

// What one run printed.
struct RunOutput {
    std::string out, err;
};

// Runs call (one library call; only it runs armed) with the N-th allocation
// failing, for N = 1, 2, ... until a run makes fewer than N allocations (it
// completed untouched); check runs after every run with N and what the call
// printed. An exception that leaves the call fails the test: the host is C
// and would be terminated. Returns the number of runs that had a failure.
long torture(const std::function<void()>& call, const std::function<void(long n, const RunOutput&)>& check);
// The same, with prepare run unarmed before every run (to put back the files
// that the call changes).
long torture(const std::function<void()>& prepare, const std::function<void()>& call,
             const std::function<void(long n, const RunOutput&)>& check);

}  // namespace qvtest
