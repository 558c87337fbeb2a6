// qvhost run as its own process against the built library, the way a person
// or a script drives the library: what it prints, and its exit status.
#include <cxxabi.h>
#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "support/files.h"

#ifndef QVHOST_PATH
#error "QVHOST_PATH (the qvhost executable) must be defined"
#endif
#ifndef QVAGENT_LIB
#error "QVAGENT_LIB (the built library) must be defined"
#endif

namespace {

// Runs qvhost as a child process and checks its exit status and both output streams. The tests
// build an argument list, run_raw starts the program with the streams sent to temporary files, and
// the Result comes back once the child has ended; run puts the built library in front of the
// arguments. Checks on calls usually keep only the lines starting with "qvhost: ", since the
// library prints to the same stream. Status 0 is success, 1 a failure at run time and 2 a usage
// error. Because each run is a new process, library state carries over only between calls made in
// one command.
struct Result {
    int status = -1;  // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// Runs qvhost with exactly these arguments; `env` entries ("KEY=VALUE", or
// "KEY" to remove) adjust the inherited environment.
Result run_raw(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    // These are arrays, not literals, because mkstemp writes the chosen name over the X
    // characters.
    char out_path[] = "/tmp/qvhost_out_XXXXXX";
    char err_path[] = "/tmp/qvhost_err_XXXXXX";
    const int out_fd = mkstemp(out_path);
    const int err_fd = mkstemp(err_path);
    Result r;
    if (out_fd < 0 || err_fd < 0) {
        ADD_FAILURE() << "mkstemp: " << std::strerror(errno);
        return r;
    }
    // Cross-built, qvhost is a target program too: it runs under the same emulator.
    std::vector<std::string> argv_text;
    // The emulator command comes as words separated by "|", so a word may contain spaces. Empty
    // words are dropped, and with no emulator the list starts with qvhost itself.
    std::istringstream emulator(QV_TARGET_EMULATOR);
    for (std::string word; std::getline(emulator, word, '|');) {
        if (!word.empty()) argv_text.push_back(word);
    }
    argv_text.push_back(QVHOST_PATH);
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // The pointers lead into the strings of argv_text, which must not change from here on. execvp
    // needs the null pointer at the end to know where the list stops.
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out_fd, STDOUT_FILENO);
        dup2(err_fd, STDERR_FILENO);
        // The changes are made in the child after the fork, so the test program's own environment
        // stays as it was and one run cannot affect the next.
        for (const std::string& e : env) {
            // Only the first "=" separates key and value; a value may hold more of them.
            const std::size_t eq = e.find('=');
            if (eq == std::string::npos) {
                unsetenv(e.c_str());
            } else {
                setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
            }
        }
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. 127 is the shell's status for a command not found and
        // differs from the 0, 1 and 2 that the tests expect.
        _exit(127);
    }
    int wstatus = 0;
    // The output files are read only after this wait, when the child has finished writing them.
    if (pid < 0 || waitpid(pid, &wstatus, 0) != pid) {
        ADD_FAILURE() << "cannot run " << QVHOST_PATH;
    } else {
        // A crash therefore looks different from the program's own statuses: signal 11, for
        // example, gives 139.
        r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
    close(out_fd);
    close(err_fd);
    // Reading by name starts at the beginning of the file. The descriptors shared their position
    // with the child and stand at the end of what it wrote.
    r.out = qvtest::read_file(out_path);
    r.err = qvtest::read_file(err_path);
    unlink(out_path);
    unlink(err_path);
    return r;
}

// qvhost against the built library.
Result run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    // The option has to stand before the command word, so the caller's arguments follow it.
    std::vector<std::string> full = {"--lib", QVAGENT_LIB};
    full.insert(full.end(), args.begin(), args.end());
    return run_raw(full, env);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    // A final newline adds no empty entry: "a\nb\n" gives two lines. Tests that count lines rely
    // on this.
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// qvhost's own lines, without what the library printed.
std::vector<std::string> qvhost_lines(const std::string& text) {
    std::vector<std::string> out;
    for (const std::string& l : lines(text)) {
        // Searching backwards from position 0 can match only at the start, so this is a test for
        // the prefix.
        if (l.rfind("qvhost: ", 0) == 0) out.push_back(l);
    }
    return out;
}

std::string describe(const std::vector<std::string>& args) {
    std::string s;
    // The brackets make an empty argument or one with a space visible in a failure message.
    for (const std::string& a : args) s += " [" + a + "]";
    return s;
}

// A case's name for the test list: the words joined, odd characters as "_".
std::string label(const std::vector<std::string>& words) {
    std::string s;
    for (const std::string& w : words) {
        if (!s.empty()) s += '_';
        // The words call, int_to_str and -1 become "call_int_to_str__1". The cast is needed
        // because isalnum is undefined for negative char values.
        for (const char c : w) s += std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' ? c : '_';
    }
    // An empty argument list still needs a readable name.
    return s.empty() ? "nothing" : s;
}

// The decorated name of a function declared in qvagent.h, derived from its
// declared parameter types: "_Z" <length><name> <parameter types>, which is
// how the type name of void(params) spells them between "Fv" and "E".
template <class F>
struct Decorated;
// Matches any function type and takes out its parameter types; the result type R is not used, as
// the decorated name of an ordinary function does not contain it.
template <class R, class... A>
struct Decorated<R(A...)> {
    static std::string of(const std::string& name) {
        // void stands in for the real result type because, as a built-in type, it takes no number
        // among the back references such as S_. A pointer result would shift or replace them in
        // the parameters.
        const std::string type = typeid(void(A...)).name();
        EXPECT_EQ(type.rfind("Fv", 0), 0u) << type;
        EXPECT_EQ(type.back(), 'E') << type;
        // Cuts two characters from the front and one from the end. For GetETStatus, with two char
        // pointers, the type name is "FvPcS_E"; "PcS_" remains and the symbol becomes
        // "_Z11GetETStatusPcS_".
        return "_Z" + std::to_string(name.size()) + name + type.substr(2, type.size() - 3);
    }
};

// One expected entry of the list: the name as written in the header and the symbol to look up in
// the library.
struct HeaderFunction {
    std::string name;
    std::string symbol;
};

// For functions with C linkage, whose symbol is the name itself.
#define PLAIN(f) \
    HeaderFunction { #f, #f }
// For functions with C++ linkage. The symbol follows from the type in the header, so a changed
// parameter there changes the expectation without an edit here.
#define DECORATED(f) \
    HeaderFunction { #f, Decorated < decltype(f)> ::of(#f) }

// Every function that qvagent.h declares.
std::vector<HeaderFunction> header_functions() {
    // Kept by hand: a function added to the header and to qvhost's list must be added here as
    // well, or the size comparison in the list test fails.
    return {
        PLAIN(GetInfoFunInit),
        PLAIN(GetInfoSOAPInit),
        PLAIN(GetStorageInfo),
        PLAIN(GetStorageInfoAndSend),
        PLAIN(GetSysInfo),
        PLAIN(GetSysInfoAndSend),
        PLAIN(GetTimeInfo),
        PLAIN(GetTimeInfoAndSend),
        PLAIN(GetTimerInfo),
        PLAIN(GetTimerInfoAndSend),
        PLAIN(GetMonitorInfo),
        PLAIN(GetMonitorInfoAndSend),
        PLAIN(GetFirmwareInfo),
        PLAIN(GetFirmwareInfoAndSend),
        PLAIN(GetLANInfo),
        PLAIN(GetLANInfoAndSend),
        PLAIN(GetEmergencyInfo),
        PLAIN(GetEmergencyInfoAndSend),
        PLAIN(GetPlayerPlayInfo),
        PLAIN(GetPlayerPlayInfoAndSend),
        PLAIN(SendSchedulePublishedFlagStartToServer),
        PLAIN(SendSchedulePublishedFlagEndToServer),
        PLAIN(GetSchedulePublishedInfo),
        PLAIN(GetSchedulePublishedInfoAndSend),
        PLAIN(GetScheduleUpdateStatusInfo),
        PLAIN(GetFWUpdateStatusInfo),
        PLAIN(SendPlayerAllLogsFlagToServer),
        PLAIN(GetPlayerListFileList),
        PLAIN(GetPlayerFileListAndSend),
        DECORATED(getLibraryFileSize),
        DECORATED(GetServerIPwithPort),
        DECORATED(GetTimeZoneWoGMT),
        DECORATED(GetETStatus),
        DECORATED(GetPlayerFileList),
        DECORATED(Free_FileList),
        DECORATED(Free_ListNode),
        DECORATED(node_malloc),
        DECORATED(node_free),
        DECORATED(WriteTimeStamp),
        DECORATED(GetPlayerTime),
        DECORATED(int_to_str),
        DECORATED(toUpperString),
        // Description, initial report, schedule upload, event-log files and uploads.
        PLAIN(GetPlayerDesc),
        PLAIN(GetPlayerDescAndSend),
        PLAIN(GetPlayerInitInfo),
        PLAIN(GetPlayerInitInfoAndSend),
        PLAIN(GetScheduleFile),
        PLAIN(GetScheduleFileAndSend),
        PLAIN(SendScheduleDataToServer),
        PLAIN(GetSystemLog),
        PLAIN(GetSysLogFileAndSend),
        PLAIN(GetAllSystemLog),
        PLAIN(GetAllSysLogFileAndSend),
        PLAIN(SendSysLogDataToServer),
        PLAIN(AddTagintoSysLogFile),
        PLAIN(NewTempSysLogFile),
        DECORATED(URLEncode),
        // Downloads, resume and player control.
        DECORATED(getftpfilenumber),
        DECORATED(check_wget_log),
        DECORATED(GetCharCountInString),
        DECORATED(download_schedulefile),
        DECORATED(download_programs),
        DECORATED(download_oneprogram),
        DECORATED(download_OneVirtualProgram),
        DECORATED(WriteInfoFile),
        DECORATED(ReadInfoFile),
        DECORATED(CheckRedownload),
        DECORATED(is_file_exist),
        DECORATED(redownload_thread),
        DECORATED(download_kernel),
        DECORATED(download_ZADurivufile),
        DECORATED(GetPushAddZORFile),
        DECORATED(Download_AllUpdateFiles),
        DECORATED(Free_ZORFileListNode),
        DECORATED(Free_FileListNode),
        DECORATED(FileNode_free),
        DECORATED(StopPlayerDoUpdate),
        DECORATED(StartPlayerCancelUpdate),
        DECORATED(IsProcExist),
        DECORATED(clean_temp),
        DECORATED(log_write),
        DECORATED(diffupgrade_log_write),
    };
}

TEST(QvhostList, NamesEveryHeaderFunctionWithItsSymbol) {
    const Result r = run_raw({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::map<std::string, std::string> listed;  // name -> symbol
    for (const std::string& l : lines(r.out)) {
        // The first parenthesis ends the name and the last space comes before the symbol. The
        // search for the space runs from the end because argument kinds such as "unsigned int"
        // contain spaces too.
        const std::size_t paren = l.find('(');
        const std::size_t space = l.rfind(' ');
        ASSERT_NE(paren, std::string::npos) << l;
        ASSERT_NE(space, std::string::npos) << l;
        // emplace reports false when the name is already there, so a repeated line is caught and
        // not silently merged.
        EXPECT_TRUE(listed.emplace(l.substr(0, paren), l.substr(space + 1)).second) << "listed twice: " << l;
    }
    const std::vector<HeaderFunction> declared = header_functions();
    // Equal sizes, together with finding each declared function below, mean that qvhost lists
    // nothing beyond the header.
    EXPECT_EQ(listed.size(), declared.size());
    for (const HeaderFunction& f : declared) {
        const auto it = listed.find(f.name);
        if (it == listed.end()) {
            ADD_FAILURE() << f.name << " is not listed";
            continue;
        }
        EXPECT_EQ(it->second, f.symbol) << f.name;
        if (f.symbol.rfind("_Z", 0) == 0) {
            // The decorated name also reads back as the function's own name.
            int status = -1;
            char* plain = abi::__cxa_demangle(f.symbol.c_str(), nullptr, nullptr, &status);
            ASSERT_EQ(status, 0) << f.symbol;
            // The parenthesis is part of the comparison, so a longer name that merely starts the
            // same does not pass.
            EXPECT_EQ(std::string(plain).substr(0, f.name.size() + 1), f.name + "(");
            // __cxa_demangle allocates its result with malloc, so it is released with free.
            std::free(plain);
        }
    }
}

TEST(QvhostList, ShowsArgumentKinds) {
    const Result r = run_raw({"list"});
    ASSERT_EQ(r.status, 0);
    // A sample of the kinds: text, no argument, a signed and an unsigned number, and output
    // buffers with their size and starting text.
    const std::vector<std::string> expected = {
        "GetInfoFunInit(text) -> text  GetInfoFunInit",
        "GetStorageInfo() -> none  GetStorageInfo",
        "SendPlayerAllLogsFlagToServer(text, int) -> text  SendPlayerAllLogsFlagToServer",
        "GetETStatus(out text[256], out text[8] starting \"0\") -> int  _Z11GetETStatusPcS_",
        "int_to_str(unsigned int) -> text  _Z10int_to_strj",
    };
    const std::vector<std::string> all = lines(r.out);
    const std::set<std::string> got(all.begin(), all.end());
    for (const std::string& e : expected) EXPECT_EQ(got.count(e), 1u) << e;
}

// One command line, given as the words after "call", and the lines it must print. Several calls
// may be joined with "--".
struct CallCase {
    std::vector<std::string> args;
    std::vector<std::string> expected;  // qvhost's lines on standard output
};

// GoogleTest finds this by its name and uses it to show the parameter; without it the raw bytes of
// the struct would be printed.
void PrintTo(const CallCase& c, std::ostream* os) { *os << label(c.args); }

class QvhostCall : public ::testing::TestWithParam<CallCase> {};

TEST_P(QvhostCall, PrintsTheResultAndTheOutputs) {
    const CallCase& c = GetParam();
    std::vector<std::string> args = {"call"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // What the library prints is left out of the comparison but shown in full when the comparison
    // fails.
    EXPECT_EQ(qvhost_lines(r.out), c.expected) << r.out;
    EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(
    Calls, QvhostCall,
    ::testing::Values(
        CallCase{{"GetInfoFunInit", "10.0.0.7:8080"}, {"qvhost: GetInfoFunInit returned \"10.0.0.7:8080\""}},
        // A fresh process has no server address: "http://" + "" + the path.
        CallCase{{"GetInfoSOAPInit"}, {"qvhost: GetInfoSOAPInit returned 34"}},
        // Several calls in one process: the address set by the first is used by the second.
        CallCase{{"GetInfoFunInit", "10.0.0.7:8080", "--", "GetInfoSOAPInit"},
                 {"qvhost: GetInfoFunInit returned \"10.0.0.7:8080\"", "qvhost: GetInfoSOAPInit returned 47"}},
        // Arguments are counted, so a text argument may be the separator itself.
        CallCase{{"toUpperString", "--", "--", "int_to_str", "5"},
                 {"qvhost: toUpperString returned \"--\"", "qvhost: int_to_str returned \"05\""}},
        CallCase{{"int_to_str", "123"}, {"qvhost: int_to_str returned \"23\""}},
        CallCase{{"int_to_str", "7"}, {"qvhost: int_to_str returned \"07\""}},
        CallCase{{"int_to_str", "4294967295"}, {"qvhost: int_to_str returned \"95\""}},
        // The argument is a writable copy; the result is quoted on one line.
        CallCase{{"toUpperString", "abc-x"}, {"qvhost: toUpperString returned \"ABC-X\""}},
        CallCase{{"toUpperString", "a\"b\\c\td\n\x01"}, {"qvhost: toUpperString returned \"A\\\"B\\\\C\\tD\\n\\x01\""}},
        CallCase{{"toUpperString", ""}, {"qvhost: toUpperString returned \"\""}},
        CallCase{{"node_malloc", "64"}, {"qvhost: node_malloc returned a block of 64 bytes, all zero"}},
        CallCase{{"node_free", "--null"}, {"qvhost: node_free done"}},
        CallCase{{"node_free", "32"}, {"qvhost: node_free done"}},
        CallCase{{"Free_ListNode", "3"}, {"qvhost: Free_ListNode done", "qvhost: arg 1 = (null)"}},
        CallCase{{"Free_FileList", "2"}, {"qvhost: Free_FileList done", "qvhost: arg 1 = (null)"}},
        CallCase{{"Free_FileList", "0"}, {"qvhost: Free_FileList done", "qvhost: arg 1 = (null)"}},
        // No feed: the buffers keep what qvhost put there, the TTL's "0".
        CallCase{{"GetETStatus"},
                 {"qvhost: GetETStatus returned 0", "qvhost: arg 1 = \"\"", "qvhost: arg 2 = \"0\""}}));

// The simulated platform's state file, named to qvhost by QV_SIM_STATE.
Result run_with_state(const std::string& state, const std::vector<std::string>& args) {
    const std::string path = "/tmp/qvhost_sim_state";
    qvtest::write_file(path, state);
    // The variable is set for the child alone. Each run overwrites the same file, so it always
    // holds the state of the current case.
    return run(args, {"QV_SIM_STATE=" + path});
}

// Used by both platform suites below: a name for the test list, the state file's text and the
// lines expected from qvhost.
struct PlatformCase {
    std::string name;
    std::string state;
    std::vector<std::string> expected;
};

void PrintTo(const PlatformCase& c, std::ostream* os) { *os << c.name; }

class QvhostServerAddress : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(QvhostServerAddress, PrintsTheOutputBuffer) {
    // The function takes an output buffer, which qvhost supplies itself; the command line names
    // none, and the buffer is printed as arg 1.
    const Result r = run_with_state(GetParam().state, {"call", "GetServerIPwithPort"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qvhost_lines(r.out), GetParam().expected) << r.out;
}

// Port 0 stands for no port given and comes out as 80, while any other port, here 8080, is kept.
INSTANTIATE_TEST_SUITE_P(
    Ports, QvhostServerAddress,
    ::testing::Values(PlatformCase{"port_0",
                                   "server_ip = 10.0.0.5\nserver_port = 0\n",
                                   {"qvhost: GetServerIPwithPort returned 1", "qvhost: arg 1 = \"10.0.0.5:80\""}},
                      PlatformCase{"port_8080",
                                   "server_ip = 10.0.0.5\nserver_port = 8080\n",
                                   {"qvhost: GetServerIPwithPort returned 1", "qvhost: arg 1 = \"10.0.0.5:8080\""}}));

class QvhostTimeZone : public ::testing::TestWithParam<PlatformCase> {};

TEST_P(QvhostTimeZone, PrintsTheOutputBuffer) {
    const Result r = run_with_state(GetParam().state, {"call", "GetTimeZoneWoGMT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qvhost_lines(r.out), GetParam().expected) << r.out;
}

// The text after GMT is returned with a minus sign kept and a plus sign dropped. When the platform
// call fails, the result is -1 and the buffer stays empty.
INSTANTIATE_TEST_SUITE_P(
    Zones, QvhostTimeZone,
    ::testing::Values(
        PlatformCase{"west", "time_zone = GMT-3\n", {"qvhost: GetTimeZoneWoGMT returned 1", "qvhost: arg 1 = \"-3\""}},
        PlatformCase{"east", "time_zone = GMT+8\n", {"qvhost: GetTimeZoneWoGMT returned 1", "qvhost: arg 1 = \"8\""}},
        PlatformCase{"platform_failure",
                     "time_zone = fail\n",
                     {"qvhost: GetTimeZoneWoGMT returned -1", "qvhost: arg 1 = \"\""}}));

TEST(QvhostCallFeed, FillsBothOutputBuffers) {
    qvtest::write_file("/tmp/et.rss", "<rss><channel><title>Evacuate now</title><ttl>30</ttl></channel></rss>\n");
    Result r = run({"call", "GetETStatus"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qvhost_lines(r.out),
              (std::vector<std::string>{"qvhost: GetETStatus returned 1", "qvhost: arg 1 = \"Evacuate now\"",
                                        "qvhost: arg 2 = \"30\""}));
    // Without a ttl the second buffer still shows the "0" it started with.
    qvtest::write_file("/tmp/et.rss", "<rss><channel><title>Fire drill</title></channel></rss>\n");
    // This is a new process with new buffers, so the 30 of the first run cannot remain in the
    // second one.
    r = run({"call", "GetETStatus"});
    EXPECT_EQ(qvhost_lines(r.out),
              (std::vector<std::string>{"qvhost: GetETStatus returned 1", "qvhost: arg 1 = \"Fire drill\"",
                                        "qvhost: arg 2 = \"0\""}));
}

TEST(QvhostCallText, NullArgumentPassesANullPointer) {
    // "--null" hands over a null pointer instead of the text. The log below shows the difference:
    // null writes a "Player Time:" line, and a text writes a "Retry Time:" line.
    Result r = run({"call", "WriteTimeStamp", "--null"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qvhost_lines(r.out), std::vector<std::string>{"qvhost: WriteTimeStamp returned 0"});
    r = run({"call", "WriteTimeStamp", "again"});
    EXPECT_EQ(qvhost_lines(r.out), std::vector<std::string>{"qvhost: WriteTimeStamp returned 0"});
    const std::vector<std::string> log = lines(qvtest::read_file("/tmp/HBMessage.txt"));
    // Both processes wrote to the same file, so two lines mean that the second run appended and
    // did not start the file again.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].rfind("Player Time:", 0), 0u) << log[0];
    EXPECT_EQ(log[1].rfind("Retry Time:", 0), 0u) << log[1];
}

void make_dir(const std::string& path) {
    // A folder left by an earlier test is accepted. A failing ASSERT only leaves this helper, and
    // the calling test goes on.
    ASSERT_TRUE(mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) << path << ": " << std::strerror(errno);
}

TEST(QvhostCallList, PrintsEveryNodeOfTheReturnedList) {
    // mkdir makes a single level, so the parents have to come first.
    make_dir("/mnt/system");
    make_dir("/mnt/system/media");
    make_dir("/mnt/system/media/a");
    make_dir("/mnt/system/media/b");
    // Each program consists of an XML file and a folder of the same name; the files in the folder
    // are what the list reports.
    qvtest::write_file("/mnt/system/media/a.xml", "<Program/>");
    qvtest::write_file("/mnt/system/media/b.xml", "<Program/>");
    qvtest::write_file("/mnt/system/media/a/one.jpg", "1");
    qvtest::write_file("/mnt/system/media/b/two.mpg", "2");
    const Result r = run({"call", "GetPlayerFileList"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The entry found last stands first.
    EXPECT_EQ(qvhost_lines(r.out),
              (std::vector<std::string>{"qvhost: GetPlayerFileList returned 2", "qvhost: arg 1 = 2 nodes",
                                        "qvhost: arg 1 node 1 programName = \"b\" fileName = \"two.mpg\"",
                                        "qvhost: arg 1 node 2 programName = \"a\" fileName = \"one.jpg\""}))
        << r.out;
}

TEST(QvhostCallList, LibraryLinesComeBeforeTheResult) {
    make_dir("/mnt/system");
    // rmdir removes the folder only if it is empty. A plain file then takes its place, so that
    // opening it as a folder fails.
    rmdir("/mnt/system/media");
    qvtest::write_file("/mnt/system/media", "not a folder");
    const Result r = run({"call", "GetPlayerFileList"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> out = lines(r.out);
    // Two lines from the library and two from qvhost. Checking fixed positions proves the order,
    // which the filtered view used elsewhere cannot show.
    ASSERT_EQ(out.size(), 4u) << r.out;
    EXPECT_EQ(out[0].rfind("is_file_exist: Open directory failed (/mnt/system/media)", 0), 0u) << r.out;
    EXPECT_EQ(out[2], "qvhost: GetPlayerFileList returned -1");
    EXPECT_EQ(out[3], "qvhost: arg 1 = 0 nodes");
}

// The status area as another process of the player sees it.
unsigned char* attach_area() {
    // Key and size must match what qvhost uses, so that both processes get the same segment.
    // IPC_CREAT makes it when it does not exist yet.
    const int id = shmget(7977, 4096, IPC_CREAT | 0666);
    if (id < 0) return nullptr;
    void* p = shmat(id, nullptr, 0);
    // shmat reports failure as the address -1, not as null. Turning it into null gives callers one
    // value to check.
    return p == reinterpret_cast<void*>(-1) ? nullptr : static_cast<unsigned char*>(p);
}

// One byte of the area and the value to store there.
struct ShmCase {
    int offset;
    int value;
};

void PrintTo(const ShmCase& c, std::ostream* os) { *os << "offset_" << c.offset << "_value_" << c.value; }

class QvhostShm : public ::testing::TestWithParam<ShmCase> {};

TEST_P(QvhostShm, SetIsSeenByOtherProcesses) {
    const std::string offset = std::to_string(GetParam().offset);
    const std::string value = std::to_string(GetParam().value);
    const std::string line = "qvhost: shm " + offset + " = " + value;

    // No library is named, as the shm commands work on the area directly.
    Result r = run_raw({"shm", "set", offset, value});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, line + "\n");
    unsigned char* area = attach_area();
    ASSERT_NE(area, nullptr) << std::strerror(errno);
    EXPECT_EQ(area[GetParam().offset], GetParam().value);
    // Only that byte changed.
    for (int i = 0; i < 4096; ++i) {
        if (i != GetParam().offset) {
            // ASSERT stops at the first wrong byte instead of reporting up to 4095 of them. The
            // check relies on the segment being new, and so zero-filled, when the test starts; one
            // left over from earlier would fail it.
            ASSERT_EQ(area[i], 0) << "offset " << i;
        }
    }
    r = run_raw({"shm", "get", offset});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, line + "\n");

    // And what another process writes, qvhost reads.
    const unsigned char other = static_cast<unsigned char>(GetParam().value ^ 0x5a);
    // Flipping bits with a constant other than 0 always gives a different value, 255 becoming 165
    // for example, so the next read cannot pass by returning the old one.
    area[GetParam().offset] = other;
    r = run_raw({"shm", "get", offset});
    EXPECT_EQ(r.out, "qvhost: shm " + offset + " = " + std::to_string(other) + "\n");
    // This only detaches the area from the test program; the segment itself outlives both
    // processes until it is removed.
    shmdt(area);
}

// Offsets 0 and 4095 are the two ends of the area, and 255 is the largest value a byte can hold.
INSTANTIATE_TEST_SUITE_P(Bytes, QvhostShm,
                         ::testing::Values(ShmCase{0, 255}, ShmCase{30, 1}, ShmCase{34, 7}, ShmCase{4095, 128}));

TEST(QvhostShmGet, FreshAreaReadsZero) {
    // The command creates the area if needed, and the system fills a new segment with zeros.
    const Result r = run_raw({"shm", "get", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "qvhost: shm 1 = 0\n");
}

// A command line that qvhost must refuse, including the empty one.
struct UsageCase {
    std::vector<std::string> args;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << label(c.args); }

class QvhostUsage : public ::testing::TestWithParam<UsageCase> {};

TEST_P(QvhostUsage, OneLineOnStandardErrorAndExitTwo) {
    // A library that cannot be loaded: usage errors are found before loading.
    std::vector<std::string> args = GetParam().args;
    // If loading came first, this library would lead to status 1, so status 2 proves that the
    // arguments were checked earlier. The test for an empty list must come before args[0] is read.
    if (!args.empty() && args[0] == "call") args.insert(args.begin(), {"--lib", "/nonexistent/libqvagent.so"});
    const Result r = run_raw(args);
    EXPECT_EQ(r.status, 2) << describe(args) << "\n" << r.err;
    EXPECT_EQ(r.out, "");
    // One line only: a usage error gives its reason without the whole help text.
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("qvhost: ", 0), 0u) << r.err;
    // A refused shm command has not created the area.
    errno = 0;
    // Without IPC_CREAT this only looks the key up, and ENOENT means that no segment has it.
    EXPECT_EQ(shmget(7977, 0, 0), -1);
    EXPECT_EQ(errno, ENOENT);
}

// Several cases sit just past a limit: 4294967296 for unsigned int, 2147483648 for int, 4096 for
// the offset and 256 for the byte. Numbers must be plain decimal, so a leading space, "0x1", "12x"
// and empty text are refused, and function names must match in case. A second call needs "--"
// before it, and "--" needs a call after it. An error in a later call refuses the whole command
// before the first one runs.
INSTANTIATE_TEST_SUITE_P(
    BadArguments, QvhostUsage,
    ::testing::Values(UsageCase{{}}, UsageCase{{"bogus"}}, UsageCase{{"--frob", "list"}}, UsageCase{{"--lib"}},
                      UsageCase{{"list", "extra"}}, UsageCase{{"call"}}, UsageCase{{"call", "NoSuchFunction"}},
                      UsageCase{{"call", "getinfofuninit", "x"}}, UsageCase{{"call", "GetInfoFunInit"}},
                      UsageCase{{"call", "GetInfoFunInit", "a", "b"}}, UsageCase{{"call", "GetInfoSOAPInit", "x"}},
                      UsageCase{{"call", "GetServerIPwithPort", "x"}}, UsageCase{{"call", "int_to_str", "12x"}},
                      UsageCase{{"call", "int_to_str", "-1"}}, UsageCase{{"call", "int_to_str", ""}},
                      UsageCase{{"call", "int_to_str", "4294967296"}}, UsageCase{{"call", "int_to_str", "--null"}},
                      UsageCase{{"call", "int_to_str", "5", "int_to_str", "6"}},
                      UsageCase{{"call", "int_to_str", "5", "--"}},
                      UsageCase{{"call", "GetInfoSOAPInit", "--", "bogus"}},
                      UsageCase{{"call", "GetInfoSOAPInit", "--", "int_to_str"}},
                      UsageCase{{"call", "SendPlayerAllLogsFlagToServer", "dev", "2147483648"}},
                      UsageCase{{"call", "SendPlayerAllLogsFlagToServer", "dev", " 1"}},
                      UsageCase{{"call", "SendPlayerAllLogsFlagToServer", "dev", "0x1"}},
                      UsageCase{{"call", "node_free", "-4"}}, UsageCase{{"call", "Free_ListNode", "-1"}},
                      UsageCase{{"shm"}}, UsageCase{{"shm", "peek", "1"}}, UsageCase{{"shm", "get"}},
                      UsageCase{{"shm", "get", "4096"}}, UsageCase{{"shm", "get", "-1"}},
                      UsageCase{{"shm", "get", "abc"}}, UsageCase{{"shm", "get", "1", "2"}},
                      UsageCase{{"shm", "set", "1"}}, UsageCase{{"shm", "set", "1", "256"}},
                      UsageCase{{"shm", "set", "1", "-1"}}, UsageCase{{"shm", "set", "1", "2", "3"}}));

TEST(QvhostLibrary, UnloadableLibraryIsARuntimeError) {
    // The arguments are correct here, so the failure is one of running, with status 1, and not of
    // usage.
    const Result r = run_raw({"--lib", "/nonexistent/libqvagent.so", "call", "GetInfoSOAPInit"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    EXPECT_NE(r.err.find("/nonexistent/libqvagent.so"), std::string::npos) << r.err;
}

TEST(QvhostLibrary, MissingSymbolIsARuntimeError) {
    // A library that loads but has none of the entry points.
    const Result r = run_raw({"--lib", "libm.so.6", "call", "int_to_str", "5"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
    // The message names the decorated symbol that was looked up, not the plain function name typed
    // on the command line.
    EXPECT_NE(r.err.find("_Z10int_to_strj"), std::string::npos) << r.err;
}

TEST(QvhostLibrary, DefaultPathComesFromTheEnvironment) {
    // run_raw is used because run would add "--lib" and hide the variable.
    Result r = run_raw({"call", "GetInfoSOAPInit"}, {std::string("QVAGENT_LIB=") + QVAGENT_LIB});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qvhost_lines(r.out), std::vector<std::string>{"qvhost: GetInfoSOAPInit returned 34"});

    r = run_raw({"call", "GetInfoSOAPInit"}, {"QVAGENT_LIB=/nonexistent/from-env.so"});
    EXPECT_EQ(r.status, 1);
    // The path in the message proves that the variable was really used and not some built-in
    // default.
    EXPECT_NE(r.err.find("/nonexistent/from-env.so"), std::string::npos) << r.err;

    // --lib wins over the environment.
    r = run_raw({"--lib", QVAGENT_LIB, "call", "GetInfoSOAPInit"}, {"QVAGENT_LIB=/nonexistent/from-env.so"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST(QvhostHelp, GoesToStandardOutput) {
    // Help that was asked for is a success: status 0 and standard output, unlike usage errors,
    // which go to standard error with status 2.
    const Result r = run_raw({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: qvhost", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
}

}  // namespace

// ---- Downloads ------------------------------------------------------------------

TEST(QvhostDownloads, RecordsListsAndTheResumeFile) {
    ASSERT_EQ(system("mkdir -p /mnt/system/upgrade/stemp"), 0);
    // Without a resume file the resume thread has nothing to fetch and returns at once.
    Result r = run({"call", "GetCharCountInString", "/a/b/", "x", "--", "Free_ZORFileListNode", "a|b|c", "--",
                    "Free_FileListNode", "2", "--", "redownload_thread"},
                   {"QV_SYSTEM_PATH=/mnt/system"});
    EXPECT_EQ(r.status, 0) << r.err;
    // GetCharCountInString returns 3 for the three slashes in "/a/b/", although the second
    // argument is "x". All four calls run in one process, in the order given.
    EXPECT_EQ(qvhost_lines(r.out),
              (std::vector<std::string>{"qvhost: GetCharCountInString returned 3", "qvhost: Free_ZORFileListNode done",
                                        "qvhost: Free_FileListNode done", "qvhost: arg 1 = (null)",
                                        "qvhost: redownload_thread returned (null)"}))
        << r.out;
    // Writing comes first so that the read in the same process finds a file. "pass word" stays one
    // argument because execvp passes the list on without a shell.
    r = run({"call", "WriteInfoFile", "week1", "ignored", "host/dir", "player", "pass word", "0", "--", "ReadInfoFile",
             "", "kept", "", "", "", "7"},
            {"QV_SYSTEM_PATH=/mnt/system"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qvhost_lines(r.out),
              (std::vector<std::string>{"qvhost: WriteInfoFile returned 1", "qvhost: ReadInfoFile returned 1"}))
        << r.out;
    // The package list read back and printed entry by entry, newest first.
    qvtest::write_file("/tmp/p.zor",
                       "<ZADurivu><Type>SDReplace</Type><UpdateFiles><D name=\"media\"><File name=\"x\" "
                       "action=\"Add\"/><File name=\"y\" action=\"Add\"/></D></UpdateFiles></ZADurivu>");
    // Only the path is given; the list is an output that qvhost supplies, and it still counts as
    // argument 2 in the printed lines.
    r = run({"call", "GetPushAddZORFile", "/tmp/p.zor"});
    EXPECT_EQ(qvhost_lines(r.out),
              (std::vector<std::string>{"qvhost: GetPushAddZORFile returned 1", "qvhost: arg 2 = 2 nodes",
                                        "qvhost: arg 2 node 1 name = \"y\"", "qvhost: arg 2 node 2 name = \"x\""}))
        << r.out;
}

TEST(QvhostDownloads, WaitGoneReturnsOnceTheFileIsGone) {
    // The file does not exist, so the wait ends at once. Its line comes after the result, which
    // shows that waiting starts only when the call is done. Process 1 always exists on a running
    // system.
    const Result r = run({"--wait-gone", "/tmp/never-there", "call", "IsProcExist", "1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qvhost_lines(r.out),
              (std::vector<std::string>{"qvhost: IsProcExist returned 1", "qvhost: \"/tmp/never-there\" is gone"}));
}
