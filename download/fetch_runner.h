// The one fetch runner: every download names a kind, its URL, credentials,
// directory level and prefix; the argument list, the echo, the runs, the
// waits between them and the reading of the result log are done here.
#pragma once

#include <string>

namespace qv {

extern const char kFetchLog[];  // "/tmp/ftpret.txt"

enum class FetchKind {
    Firmware,
    Schedule,
    ProgramXml,
    ProgramFolder,
    VirtualXml,
    VirtualFolder,
    Package,
    UpdateFile,
};

// Built with designated initialisers in this order, so that every field is
// named where it is set (prefix and landing_base often hold the same text);
// GCC and Clang take them in C++17.
struct FetchRequest {
    FetchKind kind;
    std::string url;
    const char* user;
    const char* password;
    int ftp_mode;  // 0: active FTP
    int cut_dirs;
    std::string prefix;  // --directory-prefix
    // Where the fetch writes, as a path below `landing_base`, freed of
    // symbolic links before every run; a folder's whole tree with landing_folder.
    std::string landing_base = {};
    std::string landing = {};
    bool landing_folder = false;
};

struct FetchResult {
    int count;       // file count of the last run; -1 when unreadable, refused, or the run did not finish
    bool succeeded;  // the kind's success test passed on some run (always true for single-run kinds that ran)
};

// Runs the fetch by its kind's retry policy.
FetchResult run_fetch(const FetchRequest& request);

// Deletes the result log (under the runner's lock).
void delete_fetch_log();

}  // namespace qv
