// A recording fetch command: "zxwget" first in PATH that keeps each run's
// argument list and writes, as its "-o" log, the log a test scripts for that
// run. For the exact argument lists, the retry policies and the log cases,
// without a network.
#pragma once

#include <string>
#include <vector>

namespace qvtest {

// A log text that makes the run write no log at all (a command that failed to start).
extern const char kNoLog[];

// "...Downloaded: 12 bytes in N files\n", the summary a run of N files leaves.
std::string fetch_log(int files);

class FetchRecorder {
public:
    // Run n writes logs[n-1]; the last one repeats. With url_counts, every run
    // instead reports 1 file for a URL ending in ".xml" or ".she" and otherwise
    // the number the URL ends with (1 when none), and keeps its log a moment
    // before it ends, so that a run of another thread that read the shared
    // log instead of its own would see the wrong count.
    explicit FetchRecorder(std::vector<std::string> logs, bool url_counts = false);
    ~FetchRecorder();

    // The argument lists of the runs so far (without the command's own name).
    std::vector<std::vector<std::string>> runs() const;

    // While held, runs wait before writing their log, until released.
    void hold();
    void release();
};

}  // namespace qvtest
