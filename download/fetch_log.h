// What a fetch command's log says became of each file it named. GNU Wget
// (the 1.10 generation of the player's command and the later 1.21) heads
// every try of a file with "--TIME--  URL" and its local name ("=> 'PATH'"),
// and ends each try with "... saved [N]" or with why it failed; a file that
// broke and was fetched again within the same run ends saved.
#pragma once

#include <string>
#include <vector>

namespace qv {

struct FetchLogVerdict {
    // The log's last byte is not a line feed: the command ended in the middle
    // of a line, as one that was killed or crashed. Every log of a command
    // that ended normally ends in a line feed.
    bool cut = false;
    // Some file's last word is a failure: Wget gave up on it, lost the
    // control connection or had the transfer aborted, or could not write it.
    bool file_failed = false;
    // The last file named had nothing remaining (Wget's "Length: N, 0
    // remaining", with or without thousands separators and "(0)") and was
    // then saved: a single file already whole in the directory.
    bool last_file_whole = false;
    // Local files larger than the server's (a remainder below zero): what an
    // older, larger copy in staging leaves, which no continuation mends.
    std::vector<std::string> larger_than_served;
};

// Reads the log at path; local_prefix is the run's directory prefix, below
// which Wget names its local files in its lines about them. An unreadable
// log gives the empty verdict.
FetchLogVerdict judge_fetch_log(const char* path, const std::string& local_prefix);

// The remainder of a "Length: " line of either generation, when it names one.
bool length_line_remainder(const char* line, long long* remainder);

}  // namespace qv
