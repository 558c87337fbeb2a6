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

// Who a fetch logs in as, and how: a download record's ftpUser, ftpPwd and ftpMode.
struct FtpLogin {
    const char* user;
    const char* password;
    int ftp_mode;  // 0: active FTP
};

template <class Record>
FtpLogin login_of(const Record& record) {
    return {.user = record.ftpUser, .password = record.ftpPwd, .ftp_mode = record.ftpMode};
}

// Built with designated initialisers in this order, so that every field is
// named where it is set; GCC and Clang take them in C++17.
struct FetchRequest {
    FetchKind kind;
    std::string url;
    FtpLogin login;
    int cut_dirs;
    std::string prefix;  // --directory-prefix
    // Where the fetch writes, as a path below `landing_base` (the prefix when
    // empty), freed of symbolic links before every run; a folder's whole tree
    // with landing_folder.
    std::string landing = {};
    std::string landing_base = {};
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
