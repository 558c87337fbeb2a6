// qvhost: loads libqvagent.so as the player's agent does (dlopen, RTLD_NOW |
// RTLD_LOCAL) and calls exported entry points by name, one or several per run, so that a person or
// an integration test can drive the library from a shell. It also reads and
// sets single bytes of the player's shared status area.
//
//   qvhost [--lib PATH] [--wait-gone FILE] call NAME [ARG...] [-- NAME [ARG...]]...
//   qvhost [--lib PATH] list
//   qvhost shm get OFFSET
//   qvhost shm set OFFSET VALUE
//
// Every entry point is one row of the table in entries(): the name typed, the
// symbol looked up, the result kind and one marshaller per parameter. The row
// is checked at compile time against the declaration in qvagent.h.
//
// Exit status: 0 after a call, 2 for a usage error (nothing is loaded), 1 when
// the library or a symbol cannot be found or the status area cannot be used.

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "argument_marshallers.h"
#include "host_library.h"
#include "platform/status_area.h"
#include "qvagent.h"

namespace {

using namespace qvhost;

// Drives the library through a table whose rows hide their types: Binding turns a result kind and
// a list of marshallers into plain function pointers, so the commands handle every row alike.
// run() reads the options and picks a command; call_command() matches the words against entries()
// before it runs the chosen rows in order on one Library, which opens itself at the first symbol
// lookup. Within a call the marshallers go through parse, prepare, value and report, in that
// order. Marshallers that need an allocator or a release come back to the same table through
// Library::helper(). Failures travel as exceptions to main(), which turns them into the exit
// status.
constexpr const char* kDefaultLibrary = "libqvagent.so.1";
// Serves both as the error for a bare command line and as the first line of the help text.
constexpr const char* kUsageLine =
    "usage: qvhost [--lib PATH] call NAME [ARG...] [-- NAME [ARG...]]... | [--lib PATH] list | "
    "shm get OFFSET | shm set OFFSET VALUE";

// ---- The table --------------------------------------------------------------

struct Entry {
    // Matched exactly by find_entry(), for typed names and for helper() alike.
    const char* name;
    const char* symbol;
    // Words taken from the command line, not the number of C++ parameters: output buffers count as
    // 0.
    int args;
    std::string (*signature)();
    // Receives its own row back, since the function behind the pointer knows the types but not the
    // name or symbol.
    int (*run)(const Entry&, const std::vector<std::string>&, Library&);
};

// Only static members: a row needs the types R and M..., never a Binding object. The order of M...
// is the order of the C++ parameters.
template <class R, class... M>
struct Binding {
    using Function = typename R::type (*)(typename M::type...);

    // The leading 0 gives a row without parameters a sum. SendScheduleDataToServer has five
    // parameters but takes 0 + 1 + 1 + 1 + 1 = 4 words, because Out inherits kArgs = 0.
    static constexpr int args() { return (0 + ... + M::kArgs); }

    static std::string signature() {
        std::string s = "(";
        // The empty first element keeps the array from having length zero when there are no
        // parameters; the loop therefore starts at 1 and puts a comma before the second kind
        // onwards. Text with ReturnsText gives "(text) -> text".
        const std::string kinds[] = {std::string(), M::kind()...};
        for (std::size_t i = 1; i < std::size(kinds); ++i) s += (i > 1 ? ", " : "") + kinds[i];
        return s + ") -> " + R::kind();
    }

    // Makes one call from start to end. `args` must hold exactly args() words, which
    // call_command() has checked, because the marshallers index it without looking at its size.
    static int run(const Entry& entry, const std::vector<std::string>& args, Library& library) {
        // Owns the buffers and list heads whose addresses are passed to the function, so it has to
        // outlive both the call and the reports.
        std::tuple<M...> params;
        int next = 0;
        // The comma fold runs strictly left to right, so each marshaller starts where the one
        // before stopped. For SendScheduleDataToServer, Out leaves `next` at 0, the two Texts read
        // words 0 and 1, Int word 2 and the last Text word 3; messages number them from 1.
        std::apply(
            [&](M&... m) {
                ((m.parse(args.data() + next, Where{entry.name, next + 1}), next += M::kArgs), ...);
            },
            params);
        // Comes after parsing because this lookup opens the library on first use: a bad argument
        // in the first call throws with nothing loaded. It comes before prepare() so that a
        // missing symbol is reported before any nodes are allocated.
        const Function function = library.function<Function>(entry.symbol, entry.name);
        // Uses what parse() stored, such as the node count or the entry names, to build lists with
        // the library's own allocator.
        std::apply([&](M&... m) { (m.prepare(library), ...); }, params);
        // Lines of earlier calls leave the buffer before the library's code runs, so they stay
        // ahead of anything it writes straight to the descriptor and are not lost if the call ends
        // the process.
        std::fflush(stdout);
        // A void result cannot be kept in a variable, and ReturnsNothing::print() takes only the
        // name.
        if constexpr (std::is_void_v<typename R::type>) {
            // C++ leaves the order of the value() calls open, which is harmless as long as no
            // marshaller's value() depends on another's.
            std::apply([&](M&... m) { function(m.value()...); }, params);
            std::fflush(stdout);
            R::print(entry.name);
        } else {
            const auto result = std::apply([&](M&... m) { return function(m.value()...); }, params);
            std::fflush(stdout);
            // The result kind gets the parameters as well: for node_malloc with 16,
            // ReturnsBlock<0> reads the 16 back from parameter 0, counts the nonzero bytes among
            // that many and then frees the block. It prints before report(), which may release
            // lists.
            R::print(entry.name, result, params, library);
        }
        // Counts C++ parameters, unlike the argument numbers in error messages. URLEncode takes
        // one word, yet its output buffer is printed as arg 2.
        int position = 0;
        // Also the place where lists are released, so it has to run exactly once per call and
        // after the result has been printed.
        std::apply([&](M&... m) { (m.report(++position), ...); }, params);
        std::fflush(stdout);
        // What the function returned is printed and does not affect the exit status.
        return 0;
    }
};

// Declared is the header's type of the function; a row whose kinds do not give
// exactly that type does not compile.
template <class Declared, class R, class... M>
Entry entry(const char* name, const char* symbol) {
    using B = Binding<R, M...>;
    // Library::function() casts the looked-up address to whatever type it is given, so this is the
    // check that stops a wrong signature. It cannot see the symbol string, which must be kept
    // right by hand.
    static_assert(std::is_same_v<Declared, typename B::Function>,
                  "the row's kinds do not match the declaration in qvagent.h");
    // From here on the types live only inside the two function pointers.
    return Entry{name, symbol, B::args(), &B::signature, &B::run};
}

// QV_ENTRY(function, symbol, result kind, parameter kinds...)
#define QV_ENTRY(fn, symbol, ...) entry<decltype(&::fn), __VA_ARGS__>(#fn, symbol)

// Built on first use and not changed afterwards, so pointers to its rows stay valid for the whole
// run; call_command() and find_entry() rely on that.
const std::vector<Entry>& entries() {
    // Functions with C++ linkage need their mangled symbol, which encodes the parameter types: the
    // j in _Z10int_to_strj is unsigned int, so changing a parameter type changes the symbol too.
    // The rows for node_malloc, node_free, Free_FileList and Free_ZORFileListNode must stay,
    // because the marshallers and ReturnsBlock look them up by name.
    static const std::vector<Entry> table = {
        // Server endpoint.
        QV_ENTRY(GetInfoFunInit, "GetInfoFunInit", ReturnsText, Text),
        QV_ENTRY(GetInfoSOAPInit, "GetInfoSOAPInit", ReturnsInt),
        // Status reports.
        QV_ENTRY(GetStorageInfo, "GetStorageInfo", ReturnsNothing),
        QV_ENTRY(GetStorageInfoAndSend, "GetStorageInfoAndSend", ReturnsNothing, Text),
        QV_ENTRY(GetSysInfo, "GetSysInfo", ReturnsNothing),
        QV_ENTRY(GetSysInfoAndSend, "GetSysInfoAndSend", ReturnsNothing, Text),
        QV_ENTRY(GetTimeInfo, "GetTimeInfo", ReturnsNothing),
        QV_ENTRY(GetTimeInfoAndSend, "GetTimeInfoAndSend", ReturnsNothing, Text),
        QV_ENTRY(GetTimerInfo, "GetTimerInfo", ReturnsNothing),
        QV_ENTRY(GetTimerInfoAndSend, "GetTimerInfoAndSend", ReturnsNothing, Text),
        QV_ENTRY(GetMonitorInfo, "GetMonitorInfo", ReturnsNothing),
        QV_ENTRY(GetMonitorInfoAndSend, "GetMonitorInfoAndSend", ReturnsNothing, Text),
        QV_ENTRY(GetFirmwareInfo, "GetFirmwareInfo", ReturnsNothing),
        QV_ENTRY(GetFirmwareInfoAndSend, "GetFirmwareInfoAndSend", ReturnsNothing, Text),
        QV_ENTRY(GetLANInfo, "GetLANInfo", ReturnsNothing),
        QV_ENTRY(GetLANInfoAndSend, "GetLANInfoAndSend", ReturnsNothing, Text),
        QV_ENTRY(GetEmergencyInfo, "GetEmergencyInfo", ReturnsNothing),
        QV_ENTRY(GetEmergencyInfoAndSend, "GetEmergencyInfoAndSend", ReturnsNothing, Text),
        QV_ENTRY(GetPlayerPlayInfo, "GetPlayerPlayInfo", ReturnsNothing),
        QV_ENTRY(GetPlayerPlayInfoAndSend, "GetPlayerPlayInfoAndSend", ReturnsNothing, Text),
        // Schedule publication and update results.
        QV_ENTRY(SendSchedulePublishedFlagStartToServer, "SendSchedulePublishedFlagStartToServer", ReturnsNothing),
        QV_ENTRY(SendSchedulePublishedFlagEndToServer, "SendSchedulePublishedFlagEndToServer", ReturnsNothing),
        QV_ENTRY(GetSchedulePublishedInfo, "GetSchedulePublishedInfo", ReturnsNothing),
        QV_ENTRY(GetSchedulePublishedInfoAndSend, "GetSchedulePublishedInfoAndSend", ReturnsNothing, Text),
        QV_ENTRY(GetScheduleUpdateStatusInfo, "GetScheduleUpdateStatusInfo", ReturnsNothing, Text),
        QV_ENTRY(GetFWUpdateStatusInfo, "GetFWUpdateStatusInfo", ReturnsNothing, Text),
        // Event-log signal.
        QV_ENTRY(SendPlayerAllLogsFlagToServer, "SendPlayerAllLogsFlagToServer", ReturnsText, Text, Int),
        // Player file list.
        QV_ENTRY(GetPlayerListFileList, "GetPlayerListFileList", ReturnsNothing, Text, Text),
        QV_ENTRY(GetPlayerFileListAndSend, "GetPlayerFileListAndSend", ReturnsNothing, Text, Text),
        // Report helpers (decorated names).
        QV_ENTRY(getLibraryFileSize, "_Z18getLibraryFileSizev", ReturnsInt),
        QV_ENTRY(GetServerIPwithPort, "_Z19GetServerIPwithPortPc", ReturnsInt, Out<64>),
        QV_ENTRY(GetTimeZoneWoGMT, "_Z16GetTimeZoneWoGMTPc", ReturnsInt, Out<64>),
        QV_ENTRY(GetETStatus, "_Z11GetETStatusPcS_", ReturnsInt, Out<256>, Out<8, '0'>),
        // File list, releases and blocks.
        QV_ENTRY(GetPlayerFileList, "_Z17GetPlayerFileListPP13FileList_Node", ReturnsInt, FileListOut),
        QV_ENTRY(Free_FileList, "_Z13Free_FileListPP13FileList_Node", ReturnsNothing, NodeList<FileList_Node>),
        QV_ENTRY(Free_ListNode, "_Z13Free_ListNodePP15paramter_node_t", ReturnsNothing, NodeList<paramter_node_t>),
        QV_ENTRY(node_malloc, "_Z11node_malloci", ReturnsBlock<0>, Int),
        QV_ENTRY(node_free, "_Z9node_freePv", ReturnsNothing, Block),
        // Heartbeat time log and utilities.
        QV_ENTRY(WriteTimeStamp, "_Z14WriteTimeStampPc", ReturnsInt, Text),
        QV_ENTRY(GetPlayerTime, "_Z13GetPlayerTimePc", ReturnsText, Text),
        QV_ENTRY(int_to_str, "_Z10int_to_strj", ReturnsText, UInt),
        QV_ENTRY(toUpperString, "_Z13toUpperStringPc", ReturnsText, Text),
        // Description, initial report, schedule upload, event-log files and uploads.
        QV_ENTRY(GetPlayerDesc, "GetPlayerDesc", ReturnsNothing),
        QV_ENTRY(GetPlayerDescAndSend, "GetPlayerDescAndSend", ReturnsNothing, Text),
        QV_ENTRY(GetPlayerInitInfo, "GetPlayerInitInfo", ReturnsNothing),
        QV_ENTRY(GetPlayerInitInfoAndSend, "GetPlayerInitInfoAndSend", ReturnsNothing),
        QV_ENTRY(GetScheduleFile, "GetScheduleFile", ReturnsNothing, Text),
        QV_ENTRY(GetScheduleFileAndSend, "GetScheduleFileAndSend", ReturnsNothing, Text),
        QV_ENTRY(SendScheduleDataToServer, "SendScheduleDataToServer", ReturnsText, Out<64>, Text, Text, Int, Text),
        QV_ENTRY(GetSystemLog, "GetSystemLog", ReturnsNothing),
        QV_ENTRY(GetSysLogFileAndSend, "GetSysLogFileAndSend", ReturnsNothing, Text),
        QV_ENTRY(GetAllSystemLog, "GetAllSystemLog", ReturnsText, Text),
        QV_ENTRY(GetAllSysLogFileAndSend, "GetAllSysLogFileAndSend", ReturnsText, Text, Text),
        QV_ENTRY(SendSysLogDataToServer, "SendSysLogDataToServer", ReturnsText, Text, Text, Int, Text),
        QV_ENTRY(AddTagintoSysLogFile, "AddTagintoSysLogFile", ReturnsInt, Text),
        QV_ENTRY(NewTempSysLogFile, "NewTempSysLogFile", ReturnsInt, InOut<256>),
        QV_ENTRY(URLEncode, "_Z9URLEncodePcS_", ReturnsInt, Text, Out<3 * 8190 + 1>),
        // Downloads: fetch log, schedules and programs, resume, updates, player control.
        QV_ENTRY(getftpfilenumber, "_Z16getftpfilenumberv", ReturnsInt),
        QV_ENTRY(check_wget_log, "_Z14check_wget_logPcS_i", ReturnsInt, Text, Text, Int),
        QV_ENTRY(GetCharCountInString, "_Z20GetCharCountInStringPcPKc", ReturnsInt, Text, ConstText),
        QV_ENTRY(download_schedulefile, "_Z21download_schedulefileP27RVN_Download_Schedule_Param", ReturnsInt,
                 Record<RVN_Download_Schedule_Param>),
        QV_ENTRY(download_programs, "_Z17download_programsP27RVN_Download_Schedule_Param", ReturnsInt,
                 Record<RVN_Download_Schedule_Param>),
        QV_ENTRY(download_oneprogram, "_Z19download_oneprogramP27RVN_Download_Schedule_ParamPKc", ReturnsInt,
                 Record<RVN_Download_Schedule_Param>, ConstText),
        QV_ENTRY(download_OneVirtualProgram, "_Z26download_OneVirtualProgramP33RVN_Download_VirtualProgram_Param",
                 ReturnsInt, Record<RVN_Download_VirtualProgram_Param>),
        QV_ENTRY(WriteInfoFile, "_Z13WriteInfoFileP27RVN_Download_Schedule_Param", ReturnsInt,
                 Record<RVN_Download_Schedule_Param>),
        QV_ENTRY(ReadInfoFile, "_Z12ReadInfoFileP27RVN_Download_Schedule_Param", ReturnsInt,
                 Record<RVN_Download_Schedule_Param>),
        QV_ENTRY(CheckRedownload, "_Z15CheckRedownloadv", ReturnsInt),
        QV_ENTRY(is_file_exist, "_Z13is_file_existPc", ReturnsInt, Text),
        QV_ENTRY(redownload_thread, "_Z17redownload_threadPv", ReturnsPointer, NullPointer),
        QV_ENTRY(download_kernel, "_Z15download_kernelP27RVN_Download_Schedule_Param", ReturnsInt,
                 Record<RVN_Download_Schedule_Param>),
        QV_ENTRY(download_ZADurivufile, "_Z21download_ZADurivufileP18RVN_ZADurivu_Param", ReturnsInt,
                 Record<RVN_ZADurivu_Param>),
        QV_ENTRY(GetPushAddZORFile, "_Z17GetPushAddZORFilePcPP11ZORFileList", ReturnsInt, Text, ZorListOut),
        QV_ENTRY(Download_AllUpdateFiles, "_Z23Download_AllUpdateFilesP18RVN_ZADurivu_ParamP11ZORFileList", ReturnsInt,
                 Record<RVN_ZADurivu_Param>, ZorListIn<false>),
        QV_ENTRY(Free_ZORFileListNode, "_Z20Free_ZORFileListNodeP11ZORFileList", ReturnsNothing, ZorListIn<true>),
        QV_ENTRY(Free_FileListNode, "_Z17Free_FileListNodePP13IndexFileList", ReturnsNothing, NodeList<IndexFileList>),
        QV_ENTRY(FileNode_free, "_Z13FileNode_freePv", ReturnsNothing, Block),
        QV_ENTRY(StopPlayerDoUpdate, "_Z18StopPlayerDoUpdatev", ReturnsInt),
        QV_ENTRY(StartPlayerCancelUpdate, "_Z23StartPlayerCancelUpdatev", ReturnsInt),
        QV_ENTRY(IsProcExist, "_Z11IsProcExisti", ReturnsInt, Int),
        QV_ENTRY(clean_temp, "_Z10clean_tempPc", ReturnsInt, Text),
        QV_ENTRY(log_write, "_Z9log_writePci", ReturnsInt, Text, Int),
        QV_ENTRY(diffupgrade_log_write, "_Z21diffupgrade_log_writePc", ReturnsInt, Text),
    };
    return table;
}

// Exact, case-sensitive search in table order, so the first of two equal names would win. Returns
// null for an unknown name and leaves the reaction to the caller.
const Entry* find_entry(const std::string& name) {
    for (const Entry& e : entries()) {
        if (name == e.name) return &e;
    }
    return nullptr;
}

}  // namespace

// The helpers are rows of the table too.
template <class Fn>
Fn qvhost::Library::helper(const char* name) {
    // Defined here because it needs the table, while the marshallers' header gets by with the
    // declaration. `name` must be a row's name: the result is used without a test for null.
    const Entry* e = find_entry(name);
    return function<Fn>(e->symbol, e->name);
}

namespace {

// ---- Commands ---------------------------------------------------------------

int list_command() {
    // Works from the table alone and opens no library. A line looks like "WriteTimeStamp(text) ->
    // int  _Z14WriteTimeStampPc".
    for (const Entry& e : entries()) {
        std::printf("%s%s  %s\n", e.name, e.signature().c_str(), e.symbol);
    }
    return 0;
}

// One or more calls, "NAME ARG... -- NAME ARG...", all checked before the
// library is loaded and then made in order in one process, as the agent makes
// them (the server address set by one call is there for the next). Each entry
// point takes a fixed number of arguments, so a text argument may itself be "--".
int call_command(const std::vector<std::string>& args, const std::string& library_path) {
    if (args.empty()) usage_error("call: the entry point's name is missing; 'qvhost list' shows them");
    std::vector<std::pair<const Entry*, std::vector<std::string>>> calls;
    // Each round consumes a name and its arguments and leaves `next` on the following separator or
    // at the end.
    for (std::size_t next = 0; next < args.size();) {
        // From the second round on a separator has to come first, and a name has to follow it, so
        // a trailing "--" is refused.
        if (!calls.empty()) {
            if (args[next] != "--")
                usage_error("call: " + quote(args[next].c_str()) + " follows a complete call; separate calls with --");
            if (++next == args.size()) usage_error("call: the entry point's name is missing after --");
        }
        const Entry* e = find_entry(args[next]);
        if (e == nullptr)
            usage_error("unknown entry point " + quote(args[next].c_str()) + "; 'qvhost list' shows them");
        ++next;
        // Cut off at the end of the line, so that too few words show up as a short range instead
        // of running past the vector.
        std::size_t end = std::min(next + static_cast<std::size_t>(e->args), args.size());
        // Refuses both too few words and a surplus one. In "GetPlayerTime a -- GetSysInfo", `next`
        // is 1 and `end` is 2, where the separator stands. In "GetPlayerTime -- -- GetSysInfo" the
        // first "--" is the text and the second the separator.
        if (static_cast<int>(end - next) != e->args || (end < args.size() && args[end] != "--")) {
            // Counts for the message only, up to the next separator. "GetPlayerListFileList a --
            // GetSysInfo" takes "a" and "--" as its two texts, then meets GetSysInfo instead of a
            // separator, and is reported as "got 1".
            std::size_t given = next;
            while (given < args.size() && args[given] != "--") ++given;
            usage_error(std::string(e->name) + " takes " + std::to_string(e->args) + " argument" +
                        (e->args == 1 ? "" : "s") + " " + e->signature() + ", got " + std::to_string(given - next));
        }
        // Each call gets its own copy, so its argument numbers start again at 1.
        calls.emplace_back(e, std::vector<std::string>(args.begin() + next, args.begin() + end));
        next = end;
    }
    // Only stores the path. One object serves all the calls, so they share one loaded library and
    // the state it keeps.
    Library library(library_path);
    // Failures come as exceptions, which also skip the remaining calls.
    for (const auto& [e, rest] : calls) e->run(*e, rest, library);
    return 0;
}

// After the calls, the process stays (and with it any thread the library
// started, such as the resume thread) until the file is gone: the resume
// thread deletes the resume file when it completes.
int wait_until_gone(const std::string& path) {
    // 300 * 10 rounds of 100000 microseconds each make 300 s of sleep; the time spent in the
    // checks comes on top.
    constexpr int kLimitSeconds = 300;
    for (int tenths = 0; tenths < kLimitSeconds * 10; ++tenths) {
        // Any failure of access() counts as gone, including a directory that cannot be searched. A
        // file that is absent from the start ends the wait at once.
        if (access(path.c_str(), F_OK) != 0) {
            std::printf("qvhost: %s is gone\n", quote(path.c_str()).c_str());
            std::fflush(stdout);
            return 0;
        }
        usleep(100000);
    }
    // Keeps the calls' output ahead of the message when both streams go to the same place.
    std::fflush(stdout);
    std::fprintf(stderr, "qvhost: %s still exists after %d s\n", quote(path.c_str()).c_str(), kLimitSeconds);
    return 1;
}

int shm_command(const std::vector<std::string>& args) {
    const bool set = !args.empty() && args[0] == "set";
    if (args.empty() || (args[0] != "get" && !set)) usage_error("shm: get OFFSET or set OFFSET VALUE");
    // The sizes include the word get or set itself.
    if (args.size() != (set ? 3u : 2u))
        usage_error(set ? "shm set: OFFSET VALUE expected" : "shm get: OFFSET expected");
    long long offset = 0;
    long long value = 0;
    // The upper bound keeps the index below inside the segment. All parsing is done before
    // shmget(), so a bad command line does not create the area.
    if (!parse_decimal(args[1], 0, QV_SHM_STATUS_SIZE - 1, &offset)) {
        usage_error("shm: offset " + quote(args[1].c_str()) + " is not 0 to " + std::to_string(QV_SHM_STATUS_SIZE - 1));
    }
    // The limit of 255 means the later cast to a byte loses nothing; 256 is refused rather than
    // stored as 0.
    if (set && !parse_decimal(args[2], 0, 255, &value)) {
        usage_error("shm: value " + quote(args[2].c_str()) + " is not 0 to 255");
    }
    // Creates the area if it does not exist yet, so even a get can leave a new segment behind; the
    // kernel fills it with zeros and such a get prints 0. The mode counts only on creation. An
    // existing segment smaller than the requested size makes the call fail.
    const int id = shmget(QV_SHM_STATUS_KEY, QV_SHM_STATUS_SIZE, IPC_CREAT | 0666);
    if (id < 0)
        runtime_error("shmget(" + std::to_string(QV_SHM_STATUS_KEY) + ", " + std::to_string(QV_SHM_STATUS_SIZE) +
                      "): " + std::strerror(errno));
    void* area = shmat(id, nullptr, 0);
    // shmat() signals failure with the address -1, not with null.
    if (area == reinterpret_cast<void*>(-1)) runtime_error(std::string("shmat: ") + std::strerror(errno));
    unsigned char* bytes = static_cast<unsigned char*>(area);
    if (set) bytes[offset] = static_cast<unsigned char>(value);
    // Read back for set as well, so both forms print what the area holds. The copy is taken before
    // shmdt(), after which `bytes` may no longer be used.
    const int now = bytes[offset];
    shmdt(area);
    std::printf("qvhost: shm %lld = %d\n", offset, now);
    return 0;
}

// The 300 s and the range 0 to 255 are plain text here and have to be kept in step with
// wait_until_gone() and shm_command(); the other values are filled in from the constants.
void help() {
    std::printf(
        "%s\n"
        "\n"
        "  call NAME [ARG...] [-- NAME [ARG...]]...\n"
        "                         load the library and call entry points in order\n"
        "  list                   the entry points, their argument kinds and symbols\n"
        "  shm get OFFSET         one byte of the shared status area (key %d, %d bytes)\n"
        "  shm set OFFSET VALUE   set it (VALUE 0 to 255)\n"
        "\n"
        "  --lib PATH   the library (default: $QVAGENT_LIB, else %s)\n"
        "  --wait-gone FILE   after the calls, stay until FILE no longer exists (at most 300 s)\n"
        "\n"
        "Arguments: text is passed as a writable copy (--null passes a null pointer);\n"
        "integers are decimal. Output buffers take no argument and are printed after\n"
        "the call as 'qvhost: arg N = \"TEXT\"'; the result as 'qvhost: NAME returned ...'\n"
        "or 'qvhost: NAME done'. Exit status 2: bad command line; 1: library, symbol\n"
        "or shared memory unusable.\n",
        kUsageLine, QV_SHM_STATUS_KEY, QV_SHM_STATUS_SIZE, kDefaultLibrary);
}

int run(int argc, char** argv) {
    const char* env = std::getenv("QVAGENT_LIB");
    // An empty variable counts as unset. A --lib option read below overrides either value, and the
    // last one given wins.
    std::string library_path = env != nullptr && *env != '\0' ? env : kDefaultLibrary;
    std::string wait_gone_path;
    int i = 1;
    // Stops at the first word without a leading dash, which is the command. A --lib typed after it
    // belongs to the command's own arguments.
    for (; i < argc && argv[i][0] == '-'; ++i) {
        const std::string option = argv[i];
        if (option == "-h" || option == "--help") {
            help();
            return 0;
        }
        if (option == "--lib") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') usage_error("--lib: the library's path is missing");
            library_path = argv[++i];
        } else if (option.rfind("--lib=", 0) == 0 && option.size() > 6) {
            // The prefix is six characters long. A bare "--lib=" does not get here and is reported
            // as an unknown option.
            library_path = option.substr(6);
        } else if (option == "--wait-gone") {
            if (i + 1 >= argc || argv[i + 1][0] == '\0') usage_error("--wait-gone: the file's path is missing");
            wait_gone_path = argv[++i];
        } else {
            usage_error("unknown option " + quote(option.c_str()));
        }
    }
    if (i >= argc) usage_error(kUsageLine);
    const std::string command = argv[i];
    // May be empty: `i` is below argc here, so the range starts at argv + argc at the latest.
    const std::vector<std::string> args(argv + i + 1, argv + argc);
    if (command == "call") {
        const int status = call_command(args, library_path);
        // Reached only when no call threw. The Library object is gone by now, but it never closes
        // its handle, so threads started by the library keep running during the wait.
        return wait_gone_path.empty() ? status : wait_until_gone(wait_gone_path);
    }
    if (command == "list") {
        if (!args.empty()) usage_error("list takes no arguments");
        return list_command();
    }
    if (command == "shm") return shm_command(args);
    // Throws and is declared noreturn, so the function needs no return value here.
    usage_error("unknown command " + quote(command.c_str()) + "; " + kUsageLine);
}

}  // namespace

// Maps the two failure types to exit statuses; an exception of another type is not caught here.
int main(int argc, char** argv) {
    try {
        return run(argc, argv);
    } catch (const UsageError& e) {
        // Results already printed by earlier calls come out before the error message.
        std::fflush(stdout);
        std::fprintf(stderr, "qvhost: %s\n", e.message.c_str());
        return 2;
    } catch (const RuntimeError& e) {
        std::fflush(stdout);
        std::fprintf(stderr, "qvhost: %s\n", e.message.c_str());
        return 1;
    }
}
