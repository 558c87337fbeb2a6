// Durability seen from outside: the test program that links this (with the
// linker options of qv_sync_faults) sees every fsync and rename of the code
// linked into it, records them in order, and can make the fsync of regular
// files fail, as a failing storage device would.
#pragma once

#include <string>
#include <vector>

namespace qvtest {

// One call as it was made.
struct SyncCall {
    std::string call;     // "fsync file", "fsync directory", "fsync other" or "rename"
    std::string path;     // the file synced (by its descriptor), or the rename's source
    std::string to;       // the rename's target
    std::string content;  // a synced file's content at the moment of its fsync
};

// Clears the record and starts recording; fsync of regular files fails with
// `error` from now on (0: none fails).
void record_sync_calls(int error = 0);
// Stops recording and failing; gives what was recorded.
std::vector<SyncCall> recorded_sync_calls();

}  // namespace qvtest
