#include "download/fetch_runner.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <vector>

#include "download/child_process.h"
#include "download/fetch_log.h"
#include "download/staging.h"
#include "platform/full_pause.h"
#include "qvagent.h"

namespace qv {

const char kFetchLog[] = "/tmp/ftpret.txt";

namespace {

const char kFetchCommand[] = "zxwget";
const char kPasswordOption[] = "--password=";
// The player's command buffer: a longer command line is refused, not cut.
constexpr std::size_t kCommandLineSize = 1024;
constexpr unsigned kFirstWait = 60;
constexpr unsigned kWaitStep = 60;
const char* const kFolderErrors[] = {"closing control connection", "No such file", "Connection timed out"};
// A name with a character Wget reads as a pattern is fetched as a pattern
// matching only that name (remote_path.h); when the server has no such
// folder, Wget says so with this line alone, where it says "No such file" of
// a plain name.
const char kNoMatchText[] = "No matches on pattern ";

enum class Options { DirsFirst, ContinueFirst, ContinueShort, Short };
enum class Echo { None, Once, EveryRunWithLength, BeforeRun };
enum class Waits { None, BetweenRuns, AfterEveryFailure };
enum class Success { CountIsOne, LogClean, Any };

struct KindRules {
    int tries;
    Options options;
    Echo echo;
    int runs;
    Waits waits;
    Success success;
    const char* operation;  // in the wait lines
};

const KindRules& rules_of(FetchKind kind) {
    // One row per kind, read as a table.
    // clang-format off
    static const KindRules kFirmware{5, Options::DirsFirst, Echo::Once, 6, Waits::BetweenRuns,
                                     Success::CountIsOne, "download_kernel"};
    static const KindRules kSchedule{10, Options::DirsFirst, Echo::None, 5, Waits::AfterEveryFailure,
                                     Success::CountIsOne, "download_schedulefile"};
    static const KindRules kProgramXml{10, Options::DirsFirst, Echo::EveryRunWithLength, 6, Waits::BetweenRuns,
                                       Success::CountIsOne, "download_oneprogram"};
    static const KindRules kProgramFolder{10, Options::ContinueFirst, Echo::EveryRunWithLength, 5,
                                          Waits::AfterEveryFailure, Success::LogClean, "download_oneprogram"};
    static const KindRules kVirtual{5, Options::ContinueShort, Echo::None, 1, Waits::None,
                                    Success::Any, "download_OneVirtualProgram"};
    static const KindRules kPackage{5, Options::Short, Echo::BeforeRun, 1, Waits::None,
                                    Success::Any, "download_ZADurivufile"};
    static const KindRules kUpdateFile{5, Options::Short, Echo::BeforeRun, 1, Waits::None,
                                       Success::Any, "Download_AllUpdateFiles"};
    // clang-format on
    switch (kind) {
        case FetchKind::Firmware: return kFirmware;
        case FetchKind::Schedule: return kSchedule;
        case FetchKind::ProgramXml: return kProgramXml;
        case FetchKind::ProgramFolder: return kProgramFolder;
        case FetchKind::VirtualXml:
        case FetchKind::VirtualFolder: return kVirtual;
        case FetchKind::Package: return kPackage;
        case FetchKind::UpdateFile: return kUpdateFile;
    }
    return kVirtual;
}

// One result log per process: each run, from the deletion of the log to its
// last reading, holds this lock, so two threads never read each other's log.
// The waits between runs are taken without it.
std::mutex& fetch_lock() {
    static std::mutex lock;
    return lock;
}

std::vector<std::string> arguments_of(const FetchRequest& r, const KindRules& rules) {
    const std::string prefix = "--directory-prefix=" + r.prefix;
    const std::string log = std::string("-o") + kFetchLog;
    std::vector<std::string> args = {
        kFetchCommand,
        r.url,
        std::string("--user=") + r.login.user,
        std::string(kPasswordOption) + r.login.password,
        "--connect-timeout=60",
        "--read-timeout=120",
        "--dns-timeout=60",
        "--tries=" + std::to_string(rules.tries),
        "-r",
        "--cut-dirs=" + std::to_string(r.cut_dirs),
    };
    switch (rules.options) {
        case Options::DirsFirst:
            args.insert(args.end(), {"-nH", prefix, log, "--waitretry=5", "--retry-connrefused", "-c"});
            break;
        case Options::ContinueFirst:
            args.insert(args.end(), {"-c", "-nH", prefix, log, "--waitretry=5", "--retry-connrefused"});
            break;
        case Options::ContinueShort: args.insert(args.end(), {"-c", "-nH", prefix, log}); break;
        case Options::Short: args.insert(args.end(), {"-nH", prefix, log}); break;
    }
    if (r.login.ftp_mode == 0) args.push_back("--no-passive-ftp");
    return args;
}

// The command line as one text; the password's value is left out when shown.
std::string command_line(const std::vector<std::string>& args, bool for_console) {
    std::string line;
    for (const std::string& a : args) {
        if (!line.empty()) line += ' ';
        if (for_console && a.compare(0, sizeof kPasswordOption - 1, kPasswordOption) == 0) {
            line += kPasswordOption;
        } else {
            line += a;
        }
    }
    return line;
}

// The result log to standard output, as "cat /tmp/ftpret.txt" would show it,
// without starting a program for it.
void echo_log() {
    const File owned_log = open_regular_file(kFetchLog);
    FILE* log = owned_log.get();
    if (log == nullptr) return;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, log)) > 0) std::fwrite(chunk, 1, n, stdout);
    std::fflush(stdout);
}

// The three texts, each with its line, as ever; and a pattern that matched nothing.
bool log_is_clean() {
    bool clean = true;
    for (const char* text : kFolderErrors) {
        const int result = check_wget_log(const_cast<char*>(kFetchLog), const_cast<char*>(text), 0);
        std::printf("Debug:download_oneprogram() check_wget_log(%s) return %d\n", text, result);
        clean = clean && result >= 0;
    }
    clean = clean && check_wget_log(const_cast<char*>(kFetchLog), const_cast<char*>(kNoMatchText), 0) >= 0;
    return clean;
}

// Beside the kind's own test, a run fails when its command did not finish
// (ended by a signal, or its log cut in the middle of a line: the OOM killer,
// a crash), when a file's last word in the log is a failure, or when a local
// file is larger than the server's. The exit status is not otherwise used.
bool run_finished_whole(const CommandEnd& end, const FetchLogVerdict& verdict, const FetchRequest& request,
                        const KindRules& rules) {
    bool whole = true;
    if (end.signal != 0) {
        std::printf("Debug:%s() the fetch command was ended by signal %d, run failed\n", rules.operation, end.signal);
        whole = false;
    } else if (verdict.cut) {
        std::printf("Debug:%s() the fetch log ends inside a line: the fetch command did not finish, run failed\n",
                    rules.operation);
        whole = false;
    }
    for (const std::string& file : verdict.larger_than_served) {
        std::printf("Debug:%s() %s is larger than the server's file: stale staging, clean_temp(\"%s\") clears it\n",
                    rules.operation, file.c_str(),
                    request.kind == FetchKind::Firmware ? kFirmwareSubdir : kStagingSubdir);
    }
    return whole && !verdict.file_failed;
}
struct RunOutcome {
    int count;
    bool passed;
};

RunOutcome run_once(const FetchRequest& request, const std::vector<std::string>& args, const std::string& shown,
                    const KindRules& rules, bool first) {
    std::lock_guard<std::mutex> hold(fetch_lock());
    // Every run starts without a log, so its count is never an earlier run's.
    unlink(kFetchLog);
    if (rules.echo == Echo::EveryRunWithLength) {
        std::printf("[qvagent] cmd = %s, %d\n", shown.c_str(), static_cast<int>(shown.size()));
    } else if (rules.echo == Echo::BeforeRun || (rules.echo == Echo::Once && first)) {
        std::printf("%s\n", shown.c_str());
    }
    std::fflush(stdout);
    const CommandEnd end = run_and_wait(args);  // a command that cannot start leaves no log: -1 below
    echo_log();
    RunOutcome outcome{getftpfilenumber(), false};
    if (rules.success == Success::Any) {
        outcome.passed = true;
        std::fflush(stdout);
        return outcome;
    }
    const FetchLogVerdict verdict = judge_fetch_log(kFetchLog, request.prefix);
    if (rules.success == Success::CountIsOne) {
        // No summary (-1) but the file is already whole: fetched, one file.
        // With "-c" Wget asks for the rest, logs that nothing remained, then
        // "saved", and writes no closing summary when nothing was retrieved.
        if (outcome.count == -1 && verdict.last_file_whole) outcome.count = 1;
        outcome.passed = outcome.count == 1;
    } else {
        outcome.passed = log_is_clean();
    }
    if (!run_finished_whole(end, verdict, request, rules)) {
        outcome.passed = false;
        // A command that did not finish counts nothing, whatever its log had
        // reached; nor does a run that names one file when that file failed
        // (1.10's summary counts a stale file as retrieved): 1 means fetched.
        if (end.signal != 0 || verdict.cut || outcome.count == 1) outcome.count = -1;
    }
    std::fflush(stdout);
    return outcome;
}

}  // namespace

void delete_fetch_log() {
    std::lock_guard<std::mutex> hold(fetch_lock());
    unlink(kFetchLog);
}

FetchResult run_fetch(const FetchRequest& request) {
    const KindRules& rules = rules_of(request.kind);
    const std::vector<std::string> args = arguments_of(request, rules);
    if (command_line(args, false).size() >= kCommandLineSize) {
        print_refusal(rules.operation, "command line of 1024 characters or more");
        return {-1, false};
    }
    const std::string shown = command_line(args, true);
    RunOutcome last{-1, false};
    unsigned wait = kFirstWait;
    const std::string& landing_base = request.landing_base.empty() ? request.prefix : request.landing_base;
    for (int run = 1; run <= rules.runs; ++run) {
        if (!request.landing.empty()) {
            for (const std::string& landing : local_names_of(request.landing)) {
                if (!remove_links_on_path(landing_base, landing, request.landing_folder, rules.operation))
                    return {-1, false};
            }
        }
        last = run_once(request, args, shown, rules, run == 1);
        if (last.passed) return {last.count, true};
        const bool more = run < rules.runs;
        if (rules.waits == Waits::AfterEveryFailure || (rules.waits == Waits::BetweenRuns && more)) {
            std::printf("Debug:%s() sleep %u seconds\n", rules.operation, wait);
            std::fflush(stdout);
            pause_fully(wait);
            wait += kWaitStep;
        }
    }
    return {last.count, false};
}

}  // namespace qv
