// The fetch runner through the download operations, with a recording fetch
// command: the exact argument list of every kind, the retry policies with
// their waits (observed, not waited), the echo rules, the log-tail and
// log-search rules, refusals of values that do not fit, and two threads
// fetching at once each reading its own count.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "download/fetch_log.h"
#include "qvagent.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/fetch_args.h"
#include "support/fetch_recorder.h"
#include "support/files.h"
#include "support/ftp_server.h"
#include "support/record_field.h"

namespace {

using qvtest::set;

using Args = std::vector<std::string>;
using qvtest::fetch_log;
using qvtest::kFtpPassword;

const char kStaging[] = "/mnt/system/upgrade/stemp/";
const char kFirmware[] = "/mnt/system/upgrade/ktemp/";

RVN_Download_Schedule_Param schedule_source(int mode = 1, const std::string& path = "srv/content",
                                            const std::string& name = "week1") {
    RVN_Download_Schedule_Param p{};
    set(p.name, name);
    set(p.ftpAddr, "unused");
    set(p.ftpPath, path);
    set(p.ftpUser, "player");
    set(p.ftpPwd, kFtpPassword);
    p.ftpMode = mode;
    return p;
}

RVN_ZADurivu_Param package_source(int mode = 1) {
    RVN_ZADurivu_Param p{};
    set(p.name, "pk");
    set(p.ftpUser, "player");
    set(p.ftpPwd, kFtpPassword);
    set(p.ftpPath, "srv/upd/v2");
    p.ftpMode = mode;
    return p;
}

RVN_Download_VirtualProgram_Param virtual_program(int mode = 0) {
    RVN_Download_VirtualProgram_Param p{};
    set(p.name, "prog");
    set(p.ftpAddr, "10.1.1.1:2121");
    set(p.ftpPath, "/a/b/prog.xml");
    set(p.ftpUser, "vu");
    set(p.ftpPwd, kFtpPassword);
    p.ftpMode = mode;
    return p;
}

// One run's expected arguments, with the sources' password.
Args run_of(qv::FetchKind kind, const std::string& url, const std::string& user, int cut, const std::string& prefix,
            int mode = 1) {
    return qvtest::fetch_args(kind, {url, user, kFtpPassword, cut, prefix, mode});
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    std::string line;
    for (char c : text) {
        if (c == '\n') {
            out.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) out.push_back(line);
    return out;
}

std::vector<std::string> lines_starting(const std::string& text, const std::string& start) {
    std::vector<std::string> out;
    for (const std::string& l : lines_of(text))
        if (l.rfind(start, 0) == 0) out.push_back(l);
    return out;
}

class FetchRunner : public ::testing::Test {
protected:
    void SetUp() override {
        std::filesystem::create_directories(kStaging);
        std::filesystem::create_directories(kFirmware);
        qvtest::reset_sleeps();
    }
    // Nothing of the password but its option's name ever reaches the console.
    static void expect_no_password(qvtest::Capture& capture) {
        EXPECT_EQ(capture.out().find(kFtpPassword), std::string::npos) << capture.out();
        EXPECT_EQ(capture.err().find(kFtpPassword), std::string::npos) << capture.err();
        EXPECT_EQ(capture.out().find("s3cr"), std::string::npos);
    }
};

// ---- Argument lists ---------------------------------------------------------

struct ArgsCase {
    std::string name;
    std::function<void()> call;
    std::vector<Args> runs;
};

void PrintTo(const ArgsCase& c, std::ostream* os) { *os << c.name; }

class FetchArguments : public FetchRunner, public ::testing::WithParamInterface<ArgsCase> {};

TEST_P(FetchArguments, AreExactlyTheKindsList) {
    qvtest::FetchRecorder recorder({fetch_log(1)});
    qvtest::Capture capture;
    GetParam().call();
    capture.stop();
    EXPECT_EQ(recorder.runs(), GetParam().runs) << capture.out();
    expect_no_password(capture);
}

using qv::FetchKind;

INSTANTIATE_TEST_SUITE_P(
    Kinds, FetchArguments,
    ::testing::Values(ArgsCase{"schedule_passive",
                               [] {
                                   auto p = schedule_source(1);
                                   download_schedulefile(&p);
                               },
                               {run_of(FetchKind::Schedule, "ftp://srv/content/week1.she", "player", 2, kStaging)}},
                      // Active mode adds --no-passive-ftp as the very last argument.
                      ArgsCase{"schedule_active",
                               [] {
                                   auto p = schedule_source(0);
                                   download_schedulefile(&p);
                               },
                               {run_of(FetchKind::Schedule, "ftp://srv/content/week1.she", "player", 2, kStaging, 0)}},
                      // Any mode but 0 is passive: nothing added.
                      ArgsCase{"schedule_mode_2_passive",
                               [] {
                                   auto p = schedule_source(2);
                                   download_schedulefile(&p);
                               },
                               {run_of(FetchKind::Schedule, "ftp://srv/content/week1.she", "player", 2, kStaging, 2)}},
                      // A bare host has level 0.
                      ArgsCase{"schedule_bare_host",
                               [] {
                                   auto p = schedule_source(1, "srv:2121");
                                   download_schedulefile(&p);
                               },
                               {run_of(FetchKind::Schedule, "ftp://srv:2121/week1.she", "player", 1, kStaging)}},
                      ArgsCase{"firmware",
                               [] {
                                   auto p = schedule_source(1, "srv/fw", "fw-2.bin");
                                   download_kernel(&p);
                               },
                               {run_of(FetchKind::Firmware, "ftp://srv/fw/fw-2.bin", "player", 2, kFirmware)}},
                      // The XML, then the folder with one level more cut, into the program's own folder.
                      ArgsCase{"program",
                               [] {
                                   auto p = schedule_source(1);
                                   download_oneprogram(&p, "Morning");
                               },
                               {run_of(FetchKind::ProgramXml, "ftp://srv/content/Morning.xml", "player", 2, kStaging),
                                run_of(FetchKind::ProgramFolder, "ftp://srv/content/Morning", "player", 3,
                                       std::string(kStaging) + "Morning")}},
                      ArgsCase{"virtual_program",
                               [] {
                                   auto p = virtual_program(0);
                                   download_OneVirtualProgram(&p);
                               },
                               {run_of(FetchKind::VirtualXml, "ftp://10.1.1.1:2121/a/b/prog.xml", "vu", 3, kStaging, 0),
                                run_of(FetchKind::VirtualFolder, "ftp://10.1.1.1:2121/a/b/prog", "vu", 2, kStaging,
                                       0)}},
                      // From a schedule: only elements named exactly "Program" with a name; a
                      // virtual program without "ftpMode" is active, one without user and
                      // password takes the previous one's.
                      ArgsCase{"virtual_programs_of_a_schedule",
                               [] {
                                   qvtest::write_file(
                                       std::string(kStaging) + "week1.she",
                                       "<Schedule><program name=\"lower\"/><Program nFile=\"1\"/>"
                                       "<Program name=\"v1\" ftpAddr=\"h:21\" ftpPath=\"/a/b/v1.xml\" "
                                       "ftpUser=\"vu1\" ftpPwd=\"vp1\"/>"
                                       "<Program name=\"v2\" ftpAddr=\"h:21\" ftpPath=\"/c/v2.xml\" "
                                       "ftpMode=\"1\"/></Schedule>");
                                   auto p = schedule_source(1);
                                   download_programs(&p);
                               },
                               {qvtest::fetch_args(FetchKind::VirtualXml, {"ftp://h:21/a/b/v1.xml", "vu1", "vp1", 3,
                                                                           kStaging, 0}),
                                qvtest::fetch_args(FetchKind::VirtualFolder,
                                                   {"ftp://h:21/a/b/v1", "vu1", "vp1", 2, kStaging, 0}),
                                qvtest::fetch_args(FetchKind::VirtualXml,
                                                   {"ftp://h:21/c/v2.xml", "vu1", "vp1", 3, kStaging, 1}),
                                qvtest::fetch_args(FetchKind::VirtualFolder,
                                                   {"ftp://h:21/c/v2", "vu1", "vp1", 1, kStaging, 1})}},
                      ArgsCase{"package",
                               [] {
                                   auto p = package_source(1);
                                   download_ZADurivufile(&p);
                               },
                               {run_of(FetchKind::Package, "ftp://srv/upd/v2/pk.zor", "player", 2, kStaging)}},
                      ArgsCase{"update_files",
                               [] {
                                   auto p = package_source(0);
                                   ZORFileList second{"b.png", nullptr};
                                   ZORFileList first{"a.mpg", &second};
                                   Download_AllUpdateFiles(&p, &first);
                               },
                               {run_of(FetchKind::UpdateFile, "ftp://srv/upd/v2/a.mpg", "player", 2, kStaging, 0),
                                run_of(FetchKind::UpdateFile, "ftp://srv/upd/v2/b.png", "player", 2, kStaging, 0)}},
                      // Names as Wget must see them to ask for exactly them: escapes, parameters and
                      // fragments escaped in every part, the last part's pattern characters each alone
                      // in brackets; names without these characters keep their URLs (above).
                      ArgsCase{"program_with_pattern_characters",
                               [] {
                                   auto p = schedule_source(1);
                                   download_oneprogram(&p, "d[1]*/Promo [1]");
                               },
                               {run_of(FetchKind::ProgramXml, "ftp://srv/content/d[1]*/Promo [[]1[]].xml", "player", 3,
                                       kStaging),
                                run_of(FetchKind::ProgramFolder, "ftp://srv/content/d[1]*/Promo [[]1[]]", "player", 4,
                                       std::string(kStaging) + "d[1]*/Promo [1]")}},
                      ArgsCase{"schedule_with_escape_parameter_and_fragment",
                               [] {
                                   auto p = schedule_source(1, "srv/content", "50%off;v#2");
                                   download_schedulefile(&p);
                               },
                               {run_of(FetchKind::Schedule, "ftp://srv/content/50%25off%3Bv%232.she", "player", 2,
                                       kStaging)}},
                      ArgsCase{"firmware_with_backslash_and_star",
                               [] {
                                   auto p = schedule_source(1, "srv/fw", "fw\\2*.bin");
                                   download_kernel(&p);
                               },
                               {run_of(FetchKind::Firmware, "ftp://srv/fw/fw[\\\\]2[*].bin", "player", 2, kFirmware)}},
                      ArgsCase{"virtual_program_with_pattern_characters",
                               [] {
                                   auto p = virtual_program(0);
                                   set(p.ftpPath, "/a/b[1]%/what?.xml");
                                   download_OneVirtualProgram(&p);
                               },
                               {run_of(FetchKind::VirtualXml, "ftp://10.1.1.1:2121/a/b[1]%25/what[?].xml", "vu", 3,
                                       kStaging, 0),
                                run_of(FetchKind::VirtualFolder, "ftp://10.1.1.1:2121/a/b[1]%25/what[?]", "vu", 2,
                                       kStaging, 0)}},
                      ArgsCase{"package_in_a_folder",
                               [] {
                                   auto p = package_source(1);
                                   set(p.name, "sub/pk]");
                                   download_ZADurivufile(&p);
                               },
                               {run_of(FetchKind::Package, "ftp://srv/upd/v2/sub/pk[]].zor", "player", 2, kStaging)}},
                      ArgsCase{"update_file_with_every_such_character",
                               [] {
                                   auto p = package_source(1);
                                   ZORFileList entry{"5%;#/a;b#c*?.png", nullptr};
                                   Download_AllUpdateFiles(&p, &entry);
                               },
                               {run_of(FetchKind::UpdateFile, "ftp://srv/upd/v2/5%25%3B%23/a%3Bb%23c[*][?].png", "player",
                                       2, kStaging)}}),
    [](const ::testing::TestParamInfo<ArgsCase>& param_info) { return param_info.param.name; });

// ---- Retry policies ---------------------------------------------------------

struct RetryCase {
    std::string name;
    std::vector<std::string> logs;
    std::function<int()> call;
    int result;
    int runs;
    std::vector<unsigned> sleeps;
    std::vector<std::string> debug_lines;  // the console's "Debug:" lines, in order
};

void PrintTo(const RetryCase& c, std::ostream* os) { *os << c.name; }

class RetryPolicy : public FetchRunner, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryPolicy, RunsWaitsAndResult) {
    const RetryCase& c = GetParam();
    qvtest::FetchRecorder recorder(c.logs);
    qvtest::Capture capture;
    const int result = c.call();
    capture.stop();
    EXPECT_EQ(result, c.result) << capture.out();
    EXPECT_EQ(static_cast<int>(recorder.runs().size()), c.runs);
    EXPECT_EQ(qvtest::sleeps(), c.sleeps);
    EXPECT_EQ(lines_starting(capture.out(), "Debug:"), c.debug_lines) << capture.out();
    expect_no_password(capture);
}

std::vector<std::string> waits(const char* op, int count) {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i)
        out.push_back(std::string("Debug:") + op + "() sleep " + std::to_string(60 * i) + " seconds");
    return out;
}

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> kCleanFolderLines = {
    "Debug:download_oneprogram() check_wget_log(closing control connection) return 0",
    "Debug:download_oneprogram() check_wget_log(No such file) return 0",
    "Debug:download_oneprogram() check_wget_log(Connection timed out) return 0"};
const std::vector<std::string> kMissingFolderLines = {
    "Debug:download_oneprogram() check_wget_log(closing control connection) return 0",
    "Debug:download_oneprogram() check_wget_log(No such file) return -2",
    "Debug:download_oneprogram() check_wget_log(Connection timed out) return 0"};

std::vector<std::string> repeat_with_waits(const std::vector<std::string>& per_run, int runs) {
    std::vector<std::string> out;
    for (int i = 1; i <= runs; ++i) {
        out = concat(out, per_run);
        out.push_back("Debug:download_oneprogram() sleep " + std::to_string(60 * i) + " seconds");
    }
    return out;
}

int schedule() {
    auto p = schedule_source();
    return download_schedulefile(&p);
}
int firmware() {
    auto p = schedule_source(1, "srv/fw", "fw.bin");
    return download_kernel(&p);
}
int program() {
    auto p = schedule_source();
    return download_oneprogram(&p, "Morning");
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RetryPolicy,
    ::testing::Values(
        // Five runs, a wait after each, the last one included: 900 s in all.
        RetryCase{"schedule_never",
                  {fetch_log(0)},
                  schedule,
                  0,
                  5,
                  {60, 120, 180, 240, 300},
                  waits("download_schedulefile", 5)},
        RetryCase{"schedule_second_run",
                  {fetch_log(2), fetch_log(1)},
                  schedule,
                  1,
                  2,
                  {60},
                  waits("download_schedulefile", 1)},
        // Six runs, waits only between them: 900 s in all.
        RetryCase{"firmware_never",
                  {"Login incorrect.\n"},
                  firmware,
                  -1,
                  6,
                  {60, 120, 180, 240, 300},
                  waits("download_kernel", 5)},
        RetryCase{"firmware_third_run",
                  {fetch_log(0), fetch_log(0), fetch_log(1)},
                  firmware,
                  1,
                  3,
                  {60, 120},
                  waits("download_kernel", 2)},
        // A command that leaves no log gives -1, not an earlier run's count.
        RetryCase{"schedule_no_log_after_a_count",
                  {fetch_log(3), qvtest::kNoLog},
                  schedule,
                  -1,
                  5,
                  {60, 120, 180, 240, 300},
                  waits("download_schedulefile", 5)},
        RetryCase{"program_xml_never",
                  {fetch_log(0)},
                  program,
                  -1,
                  6,
                  {60, 120, 180, 240, 300},
                  concat(waits("download_oneprogram", 5), {"Debug:download_oneprogram(), download xml FAIL!!!"})},
        // The folder fails on all five runs, with a wait after the fifth too.
        RetryCase{"program_folder_never",
                  {fetch_log(1), "No such file 'Morning'.\n"},
                  program,
                  -1,
                  6,
                  {60, 120, 180, 240, 300},
                  concat(repeat_with_waits(kMissingFolderLines, 5),
                         {"Debug:download_oneprogram(), download xml folder FAIL!!!"})},
        // A folder run that leaves no log fails: each search gives -1.
        RetryCase{"program_folder_no_log",
                  {fetch_log(1), qvtest::kNoLog},
                  program,
                  -1,
                  6,
                  {60, 120, 180, 240, 300},
                  concat(repeat_with_waits(
                             {"Debug:download_oneprogram() check_wget_log(closing control connection) return -1",
                              "Debug:download_oneprogram() check_wget_log(No such file) return -1",
                              "Debug:download_oneprogram() check_wget_log(Connection timed out) return -1"},
                             5),
                         {"Debug:download_oneprogram(), download xml folder FAIL!!!"})},
        RetryCase{"program_folder_seven_files", {fetch_log(1), fetch_log(7)}, program, 8, 2, {}, kCleanFolderLines},
        // A clean log without a readable count still counts as fetched: the XML alone.
        RetryCase{"program_folder_no_count", {fetch_log(1), "FINISHED\n"}, program, 1, 2, {}, kCleanFolderLines},
        RetryCase{"program_folder_second_run",
                  {fetch_log(1), "Connection timed out.\n", fetch_log(2)},
                  program,
                  3,
                  3,
                  {60},
                  concat({"Debug:download_oneprogram() check_wget_log(closing control connection) return 0",
                          "Debug:download_oneprogram() check_wget_log(No such file) return 0",
                          "Debug:download_oneprogram() check_wget_log(Connection timed out) return -2",
                          "Debug:download_oneprogram() sleep 60 seconds"},
                         kCleanFolderLines)},
        // Single runs: the count as it comes, no retry.
        RetryCase{"package_single_run",
                  {fetch_log(0)},
                  [] {
                      auto p = package_source();
                      return download_ZADurivufile(&p);
                  },
                  0,
                  1,
                  {},
                  {}},
        // One entry without a readable count adds -1.
        RetryCase{"update_files_sum",
                  {fetch_log(1), "aborted\n", fetch_log(1)},
                  [] {
                      auto p = package_source();
                      ZORFileList c{"c", nullptr}, b{"b", &c}, a{"a", &b};
                      return Download_AllUpdateFiles(&p, &a);
                  },
                  1,
                  3,
                  {},
                  {}},
        RetryCase{"update_files_empty",
                  {fetch_log(1)},
                  [] {
                      auto p = package_source();
                      return Download_AllUpdateFiles(&p, nullptr);
                  },
                  0,
                  0,
                  {},
                  {}},
        // The virtual fetches run once each and their result is only printed.
        RetryCase{"virtual_single_runs",
                  {qvtest::kNoLog},
                  [] {
                      auto p = virtual_program();
                      return download_OneVirtualProgram(&p);
                  },
                  0,
                  2,
                  {},
                  {}}),
    [](const ::testing::TestParamInfo<RetryCase>& param_info) { return param_info.param.name; });

// Wget's log of a single file that was already whole in staging: "-c" asks
// for the rest, nothing remains, and no summary follows.
const std::string kAlreadyWhole =
    "==> PASV ... done.    ==> REST 30000 ... done.    \n==> RETR a.she ... done.\n"
    "Length: 30000 (29K), 0 remaining\n\n     0K ,,,,,,,,,, ,,,,,,,,,, ,,,,,,,,,     100% 0.00 =0s\n\n"
    "2026-12-24 09:10:32 (0.00 B/s) - 'a.she' saved [30000]\n\n";
// A continued file with bytes left that breaks off: no summary, and not whole.
const std::string kCutShort =
    "==> RETR a.she ... done.\nLength: 30000 (29K), 29900 (29K) remaining\n\n     0K ....    10%\n"
    "2026-12-24 09:10:32 (1 MB/s) - Read error at byte 3000/30000 (Connection reset by peer). Retrying.\n\n"
    "Giving up.\n\n";
// The listing saved, then the file whole: only the file's own "Length" line counts.
const std::string kListingThenWhole =
    "Length: 120, 0 remaining\n'.listing' saved [120]\nRemoved '.listing'.\n"
    "Length: 30000 (29K), 29900 (29K) remaining\n'a.she' saved [29900]\n";
// The listing whole, then the file itself cut off: the file's own "Length"
// line decides, and the file is not whole.
const std::string kListingThenCut =
    "Length: 120, 0 remaining\n'.listing' saved [120]\nRemoved '.listing'.\n" + kCutShort;
// A folder whose server went away for good in the middle of it.
const std::string kServerGone =
    "'Lunch/big.mpg' saved [524288/2500000]\nControl connection closed.\nRetrying.\n\n"
    "Connecting to 127.0.0.1:2121... failed: Connection refused.\nGiving up.\n\n";

std::vector<std::string> program_folder_failed_five_times() {
    return concat(repeat_with_waits(kCleanFolderLines, 5),
                  {"Debug:download_oneprogram(), download xml folder FAIL!!!"});
}

INSTANTIATE_TEST_SUITE_P(
    Abandoned, RetryPolicy,
    ::testing::Values(
        // Already whole: fetched, one file, on the first run.
        RetryCase{"schedule_already_whole", {kAlreadyWhole}, schedule, 1, 1, {}, {}},
        RetryCase{"firmware_already_whole", {kAlreadyWhole}, firmware, 1, 1, {}, {}},
        RetryCase{"program_xml_already_whole", {kAlreadyWhole, fetch_log(2)}, program, 3, 2, {}, kCleanFolderLines},
        RetryCase{"schedule_cut_short",
                  {kCutShort},
                  schedule,
                  -1,
                  5,
                  {60, 120, 180, 240, 300},
                  waits("download_schedulefile", 5)},
        RetryCase{"schedule_whole_listing_only",
                  {kListingThenWhole},
                  schedule,
                  -1,
                  5,
                  {60, 120, 180, 240, 300},
                  waits("download_schedulefile", 5)},
        RetryCase{"schedule_listing_whole_then_cut",
                  {kListingThenCut},
                  schedule,
                  -1,
                  5,
                  {60, 120, 180, 240, 300},
                  waits("download_schedulefile", 5)},
        // A folder run that Wget gave up on fails, though none of the three texts is there.
        RetryCase{"program_folder_server_gone",
                  {fetch_log(1), kServerGone},
                  program,
                  -1,
                  6,
                  {60, 120, 180, 240, 300},
                  program_folder_failed_five_times()},
        RetryCase{"program_folder_giving_up",
                  {fetch_log(1), "Giving up.\n\n"},
                  program,
                  -1,
                  6,
                  {60, 120, 180, 240, 300},
                  program_folder_failed_five_times()},
        RetryCase{"program_folder_control_closed",
                  {fetch_log(1), "Control connection closed.\n" + fetch_log(1)},
                  program,
                  -1,
                  6,
                  {60, 120, 180, 240, 300},
                  program_folder_failed_five_times()},
        RetryCase{"program_folder_data_aborted",
                  {fetch_log(1), "Data transfer aborted.\n" + fetch_log(1)},
                  program,
                  -1,
                  6,
                  {60, 120, 180, 240, 300},
                  program_folder_failed_five_times()},
        RetryCase{"program_folder_cannot_write",
                  {fetch_log(1), "Cannot write to 'Lunch/a.mpg' (No space left on device).\n"},
                  program,
                  -1,
                  6,
                  {60, 120, 180, 240, 300},
                  program_folder_failed_five_times()},
        // Given up on the first run, continued whole on the second.
        RetryCase{"program_folder_gone_then_back",
                  {fetch_log(1), kServerGone, fetch_log(2)},
                  program,
                  3,
                  3,
                  {60},
                  concat(repeat_with_waits(kCleanFolderLines, 1), kCleanFolderLines)}),
    [](const ::testing::TestParamInfo<RetryCase>& param_info) { return param_info.param.name; });

// ---- Real logs of both generations --------------------------------------------

// Logs that GNU Wget 1.21 and 1.10 wrote behind sim/zxwget against the real
// servers, in each case (tests/fixtures/fetch_log/capture.py made them): the
// count their tail gives, what they say of their files, and what the fetch
// runner makes of a run that leaves them.
struct RealLogCase {
    const char* log;  // under tests/fixtures/fetch_log/
    bool folder;      // a program folder's run; otherwise a schedule's
    int tail_count;
    bool cut, file_failed, last_file_whole;
    int larger_than_served;
    int result;  // download_schedulefile, or download_oneprogram after its XML
};

void PrintTo(const RealLogCase& c, std::ostream* os) { *os << c.log; }

const RealLogCase kRealLogs[] = {
    // A whole file, continued: 1.21 writes no summary, only "0 remaining";
    // 1.10 writes "40,000 (39K), 0 (0) remaining" and its summary.
    {"wget121/whole_file.log", false, -1, false, false, true, 0, 1},
    {"wget110/whole_file.log", false, 1, false, false, true, 0, 1},
    // A refused login and a missing file: 1.10 ends them with a summary of 0 files.
    {"wget121/refused_login.log", false, -1, false, false, false, 0, -1},
    {"wget110/refused_login.log", false, 0, false, false, false, 0, 0},
    {"wget121/missing_file.log", false, -1, false, false, false, 0, -1},
    {"wget110/missing_file.log", false, 0, false, false, false, 0, 0},
    // Wget killed mid-file: the log stops in the progress dots.
    {"wget121/command_killed.log", true, -1, true, false, false, 0, -1},
    {"wget110/command_killed.log", true, -1, true, false, false, 0, -1},
    // The server gone for good mid-file: 1.21 gives up; 1.10 aborts (cut).
    {"wget121/server_gone.log", true, -1, false, true, false, 0, -1},
    {"wget110/server_gone.log", true, -1, true, false, false, 0, -1},
    // The server restarted mid-file: 1.21 recovers within the run; 1.10 aborts.
    {"wget121/server_restarted.log", true, 2, false, false, false, 0, 3},
    {"wget110/server_restarted.log", true, -1, true, false, false, 0, -1},
    // Every data connection dropped: "Data transfer aborted." and "Giving up.".
    {"wget121/data_dropped.log", true, -1, false, true, false, 0, -1},
    {"wget110/data_dropped.log", true, 0, false, true, false, 0, -1},
    // An older, larger copy in staging (vsftpd): a remainder below zero.
    {"wget121/larger_than_served.log", true, -1, false, true, false, 1, -1},
    {"wget110/larger_than_served.log", true, 1, false, true, false, 1, -1},
    // A read-only program folder: Wget's line about the local listing.
    {"wget121/read_only_folder.log", true, -1, false, true, false, 0, -1},
    {"wget110/read_only_folder.log", true, 0, false, true, false, 0, -1},
};

class RealLog : public FetchRunner, public ::testing::WithParamInterface<RealLogCase> {};

TEST_P(RealLog, CountVerdictAndRunResult) {
    const RealLogCase& c = GetParam();
    const std::string text = qvtest::read_file(std::string(QV_SOURCE_DIR "/tests/fixtures/fetch_log/") + c.log);
    ASSERT_FALSE(text.empty());
    ASSERT_TRUE(qvtest::write_file(qv::kFetchLog, text));
    EXPECT_EQ(getftpfilenumber(), c.tail_count);
    const std::string prefix = std::string(kStaging) + (c.folder ? "Lunch" : "");
    const qv::FetchLogVerdict verdict = qv::judge_fetch_log(qv::kFetchLog, prefix);
    EXPECT_EQ(verdict.cut, c.cut);
    EXPECT_EQ(verdict.file_failed, c.file_failed);
    EXPECT_EQ(verdict.last_file_whole, c.last_file_whole);
    EXPECT_EQ(static_cast<int>(verdict.larger_than_served.size()), c.larger_than_served);
    if (c.larger_than_served > 0) {
        EXPECT_EQ(verdict.larger_than_served[0], prefix + "/clip.mpg");
    }

    // The same log from every run of the kind.
    qvtest::FetchRecorder recorder(c.folder ? std::vector<std::string>{fetch_log(1), text} : std::vector{text});
    qvtest::Capture capture;
    auto p = schedule_source();
    const int result = c.folder ? download_oneprogram(&p, "Lunch") : download_schedulefile(&p);
    capture.stop();
    EXPECT_EQ(result, c.result) << capture.out();
    const bool passed = c.folder ? c.result > 0 : c.result == 1;
    EXPECT_EQ(qvtest::sleeps().empty(), passed);
    EXPECT_EQ(qvtest::count(capture.out(), "the fetch log ends inside a line"), c.cut ? 5 : 0) << capture.out();
}

INSTANTIATE_TEST_SUITE_P(BothGenerations, RealLog, ::testing::ValuesIn(kRealLogs),
                         [](const ::testing::TestParamInfo<RealLogCase>& param_info) {
                             std::string name = param_info.param.log;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name.substr(0, name.size() - 4);
                         });

// The remainder of a "Length:" line, as each generation writes it.
TEST(LengthLine, ReadsBothGenerations) {
    struct Row {
        const char* line;
        bool names_one;
        long long remainder;
    };
    const Row rows[] = {
        {"Length: 150109 (147K), 0 remaining\n", true, 0},
        {"Length: 150,109 (147K), 0 (0) remaining\n", true, 0},
        {"Length: 150109 (147K), 0 (0) remaining\n", true, 0},
        {"Length: 40,000 (39K), 0 (0) remaining\n", true, 0},
        {"Length: 1,000,000 (977K), -1,000,000 (-100000) remaining\n", true, -1000000},
        {"Length: 2000000, -1000000 remaining\n", true, -1000000},
        {"Length: 3000000 (2.9M), 902848 (882K) remaining\n", true, 902848},
        {"Length: 500, 20 remaining (unauthoritative)\n", true, 20},
        {"Length: 150109 (147K)\n", false, 0},
        {"Length: unspecified\n", false, 0},
        {"Length: 150109 (147K), remaining\n", false, 0},
        {"length: 10, 0 remaining\n", false, 0},
    };
    for (const Row& row : rows) {
        long long remainder = 99;
        EXPECT_EQ(qv::length_line_remainder(row.line, &remainder), row.names_one) << row.line;
        if (row.names_one) {
            EXPECT_EQ(remainder, row.remainder) << row.line;
        }
    }
}

// ---- Echo rules ---------------------------------------------------------------

TEST_F(FetchRunner, ProgramFetchesEchoEveryCommandLineWithoutThePassword) {
    qvtest::FetchRecorder recorder({fetch_log(1), fetch_log(0), fetch_log(4)});
    qvtest::Capture capture;
    auto p = schedule_source(0);
    EXPECT_EQ(download_oneprogram(&p, "Morning"), 1 + 0);
    capture.stop();
    const std::string xml =
        "zxwget ftp://srv/content/Morning.xml --user=player --password= --connect-timeout=60 --read-timeout=120 "
        "--dns-timeout=60 --tries=10 -r --cut-dirs=2 -nH --directory-prefix=/mnt/system/upgrade/stemp/ "
        "-o/tmp/ftpret.txt --waitretry=5 --retry-connrefused -c --no-passive-ftp";
    const std::vector<std::string> cmds = lines_starting(capture.out(), "[qvagent] cmd = ");
    ASSERT_EQ(cmds.size(), 2u) << capture.out();
    EXPECT_EQ(cmds[0], "[qvagent] cmd = " + xml + ", " + std::to_string(xml.size()));
    EXPECT_NE(cmds[1].find("ftp://srv/content/Morning --user=player --password= --connect"), std::string::npos);
    EXPECT_EQ(lines_starting(capture.out(), "downloading Morning"),
              (std::vector<std::string>{"downloading Morning ...", "downloading Morning finished --- 1 files"}));
    expect_no_password(capture);
}

TEST_F(FetchRunner, FirmwareEchoesOnceScheduleAndVirtualNever) {
    {
        qvtest::FetchRecorder recorder({fetch_log(0), fetch_log(1)});
        qvtest::Capture capture;
        auto p = schedule_source(1, "srv/fw", "fw.bin");
        EXPECT_EQ(download_kernel(&p), 1);
        capture.stop();
        EXPECT_EQ(qvtest::count(capture.out(), "zxwget ftp://srv/fw/fw.bin --user=player --password= "), 1)
            << capture.out();
        expect_no_password(capture);
    }
    {
        qvtest::FetchRecorder recorder({fetch_log(0)});
        qvtest::Capture capture;
        auto s = schedule_source();
        download_schedulefile(&s);
        auto v = virtual_program();
        download_OneVirtualProgram(&v);
        capture.stop();
        EXPECT_EQ(capture.out().find("zxwget"), std::string::npos) << capture.out();
        // The virtual program's lines show everything but the password.
        EXPECT_NE(capture.out().find("FTPUserName vu ...\nFTPPassword  ...\n"), std::string::npos);
        expect_no_password(capture);
    }
}

// A virtual program's total counts only the counts that could be read.
TEST_F(FetchRunner, VirtualTotalCountsOnlyReadableCounts) {
    const struct {
        std::vector<std::string> logs;
        const char* line;
    } cases[] = {{{qvtest::kNoLog, fetch_log(2)}, "downloading prog finished --- 2 files\n"},
                 {{fetch_log(1), qvtest::kNoLog}, "downloading prog finished --- 1 files\n"},
                 {{fetch_log(1), fetch_log(3)}, "downloading prog finished --- 4 files\n"}};
    for (const auto& c : cases) {
        qvtest::FetchRecorder recorder(c.logs);
        qvtest::Capture capture;
        auto v = virtual_program();
        EXPECT_EQ(download_OneVirtualProgram(&v), 0);
        capture.stop();
        EXPECT_NE(capture.out().find(c.line), std::string::npos) << capture.out();
    }
}

TEST_F(FetchRunner, EchoesTheResultLogAfterEveryRun) {
    qvtest::FetchRecorder recorder({"first log\n" + fetch_log(0), "second log\n" + fetch_log(1)});
    qvtest::Capture capture;
    EXPECT_EQ(schedule(), 1);
    capture.stop();
    EXPECT_EQ(qvtest::count(capture.out(), "first log\n"), 1);
    EXPECT_EQ(qvtest::count(capture.out(), "second log\n"), 1);
    EXPECT_LT(capture.out().find("first log"), capture.out().find("Debug:download_schedulefile() sleep 60"));
}

// ---- Values that do not fit -----------------------------------------------------

struct RefusalCase {
    std::string name;
    std::function<int()> call;
    int result;
    std::string line;
    std::size_t runs = 0;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusal : public FetchRunner, public ::testing::WithParamInterface<RefusalCase> {};

// The length of the program folder's command line (the command's name and
// its arguments, one blank apart) for a source on a bare host.
std::size_t folder_line_length(const std::string& path, const std::string& program) {
    std::size_t length = std::strlen("zxwget");
    for (const std::string& a :
         run_of(FetchKind::ProgramFolder, "ftp://" + path + "/" + program, "player", 2, kStaging + program))
        length += 1 + a.size();
    return length;
}

// download_oneprogram with a program whose folder's command line is exactly
// `length` characters long: the name appears twice in it, the host once.
int program_with_folder_line(std::size_t length) {
    for (const std::string path : {"srv", "srvx"}) {
        const std::size_t base = folder_line_length(path, "");
        if (length >= base && (length - base) % 2 == 0) {
            auto p = schedule_source(1, path);
            return download_oneprogram(&p, std::string((length - base) / 2, 'p').c_str());
        }
    }
    ADD_FAILURE() << "no program gives a command line of " << length;
    return 0;
}

TEST_P(Refusal, RunsNoFetchAndSaysWhy) {
    qvtest::FetchRecorder recorder({fetch_log(1)});
    qvtest::Capture capture;
    EXPECT_EQ(GetParam().call(), GetParam().result);
    capture.stop();
    EXPECT_EQ(recorder.runs().size(), GetParam().runs);
    EXPECT_NE(capture.out().find(GetParam().line), std::string::npos) << capture.out();
    EXPECT_TRUE(qvtest::sleeps().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Values, Refusal,
    ::testing::Values(
        RefusalCase{"remote_path_512",
                    [] {
                        auto p = schedule_source(1, std::string(255, 'h'));
                        return download_oneprogram(&p, std::string(256, 'p').c_str());
                    },
                    -1, "Debug:download_oneprogram() refused: remote path does not fit 512 bytes"},
        // The XML's command line fits; the folder's, with the name twice, does not.
        RefusalCase{"command_line_1024",
                    [] {
                        auto p = schedule_source(1, "srv");
                        return download_oneprogram(&p, std::string(450, 'p').c_str());
                    },
                    -1, "Debug:download_oneprogram() refused: command line of 1024 characters or more", 1},
        // At the limit: 1,023 characters run, 1,024 do not.
        RefusalCase{"command_line_of_1023_runs", [] { return program_with_folder_line(1023); }, 2,
                    " finished --- 2 files\n", 2},
        RefusalCase{"command_line_of_1024", [] { return program_with_folder_line(1024); }, -1,
                    "Debug:download_oneprogram() refused: command line of 1024 characters or more", 1},
        // A link in the program's folder that cannot be removed (the folder is
        // read-only) is never followed: the folder is not fetched.
        RefusalCase{"link_that_cannot_be_removed",
                    [] {
                        const std::string folder = std::string(kStaging) + "Morning";
                        std::filesystem::create_directories(folder);
                        std::filesystem::create_directory_symlink("/mnt/sd/config", folder + "/deeper");
                        EXPECT_EQ(mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0);
                        EXPECT_EQ(mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr),
                                  0);
                        auto p = schedule_source();
                        return download_oneprogram(&p, "Morning");
                    },
                    -1,
                    "Debug:download_oneprogram() refused: cannot remove the symbolic link "
                    "/mnt/system/upgrade/stemp/Morning/deeper: Read-only file system\n",
                    1},
        RefusalCase{"unterminated_field",
                    [] {
                        auto p = schedule_source();
                        std::memset(p.ftpPath, 'x', sizeof p.ftpPath);
                        return download_schedulefile(&p);
                    },
                    -1, "Debug:download_schedulefile() refused: a text field of the record is not terminated"},
        RefusalCase{"no_system_path",
                    [] {
                        unsetenv("QV_SYSTEM_PATH");
                        auto p = schedule_source();
                        return download_kernel(&p);
                    },
                    -1, "Debug:download_kernel() refused: QV_SYSTEM_PATH is not set"},
        RefusalCase{"null_record", [] { return download_schedulefile(nullptr); }, -1,
                    "Debug:download_schedulefile() refused: no parameter record"},
        // Wget 1.21 names a fetched file after its escapes decoded ("%41bc.xml" as "Abc.xml"), and every
        // Wget sends a line break as a blank: such names are passed over. In a folder's name an escape is kept.
        RefusalCase{"program_name_with_an_escape",
                    [] {
                        auto p = schedule_source();
                        return download_oneprogram(&p, "d%41/%2e%2e%2fevil");
                    },
                    -1,
                    "Debug:download_oneprogram() refused: program name \"d%41/%2e%2e%2fevil\" would be read by the "
                    "fetch command as an escape, passed over\n"},
        RefusalCase{"program_name_with_a_line_break",
                    [] {
                        auto p = schedule_source();
                        return download_oneprogram(&p, "a\r\nDELE b");
                    },
                    -1, "holds a line break, which the fetch command would send as a blank, passed over\n"},
        RefusalCase{"schedule_name_with_an_escape",
                    [] {
                        auto p = schedule_source(1, "srv/content", "..%2Fweek");
                        return download_schedulefile(&p);
                    },
                    -1,
                    "Debug:download_schedulefile() refused: schedule name \"..%2Fweek\" would be read by the fetch "
                    "command as an escape, passed over\n"},
        RefusalCase{"firmware_name_with_an_escape",
                    [] {
                        auto p = schedule_source(1, "srv/fw", "fw%2D2.bin");
                        return download_kernel(&p);
                    },
                    -1, "Debug:download_kernel() refused: firmware name \"fw%2D2.bin\" would be read by the fetch"},
        RefusalCase{"package_name_above_staging",
                    [] {
                        auto p = package_source();
                        set(p.name, "sub/../../pk");
                        return download_ZADurivufile(&p);
                    },
                    -1,
                    "Debug:download_ZADurivufile() refused: package name \"sub/../../pk\" would leave the staging "
                    "directory\n"},
        RefusalCase{"package_name_with_an_escape",
                    [] {
                        auto p = package_source();
                        set(p.name, "%2e%2e%2fpk");
                        return download_ZADurivufile(&p);
                    },
                    -1, "Debug:download_ZADurivufile() refused: package name \"%2e%2e%2fpk\" would be read by the"},
        RefusalCase{"update_file_with_an_escape",
                    [] {
                        auto p = package_source();
                        ZORFileList entry{"%2e%2e%2f%2e%2e%2fsecret.bin", nullptr};
                        return Download_AllUpdateFiles(&p, &entry);
                    },
                    -1,
                    "Debug:Download_AllUpdateFiles() refused: file name \"%2e%2e%2f%2e%2e%2fsecret.bin\" would be "
                    "read by the fetch command as an escape, passed over\n"},
        // A virtual path without its leading "/" would run on into the server's address.
        RefusalCase{"virtual_path_not_absolute",
                    [] {
                        auto p = virtual_program();
                        set(p.ftpPath, "a/b/prog.xml");
                        return download_OneVirtualProgram(&p);
                    },
                    0,
                    "Debug:download_OneVirtualProgram() refused: ftpPath \"a/b/prog.xml\" is not an absolute path of "
                    "plain names, program passed over\n"},
        RefusalCase{"virtual_path_with_a_parent",
                    [] {
                        auto p = virtual_program();
                        set(p.ftpPath, "/a/../../b/prog.xml");
                        return download_OneVirtualProgram(&p);
                    },
                    0, "Debug:download_OneVirtualProgram() refused: ftpPath \"/a/../../b/prog.xml\" is not an"},
        RefusalCase{"virtual_path_with_an_escape",
                    [] {
                        auto p = virtual_program();
                        set(p.ftpPath, "/a/b/%70rog.xml");
                        return download_OneVirtualProgram(&p);
                    },
                    0,
                    "Debug:download_OneVirtualProgram() refused: ftpPath \"/a/b/%70rog.xml\" would be read by the "
                    "fetch command as an escape, passed over\n"}),
    [](const ::testing::TestParamInfo<RefusalCase>& param_info) { return param_info.param.name; });

// ---- The result log ------------------------------------------------------------

struct TailCase {
    std::string name;
    std::string log;
    int count;
};

void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

class LogTail : public FetchRunner, public ::testing::WithParamInterface<TailCase> {};

TEST_P(LogTail, GivesTheFileCount) {
    qvtest::write_file("/tmp/ftpret.txt", GetParam().log);
    qvtest::Capture capture;
    EXPECT_EQ(getftpfilenumber(), GetParam().count);
    EXPECT_EQ(capture.out(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Tails, LogTail,
    ::testing::Values(
        // Parsing starts after the first blank of the last 17 bytes.
        TailCase{"bytes_in_3_files", "FINISHED\nDownloaded: 1,234 bytes in 3 files\n", 3},
        TailCase{"ytes_in_12_files", "Downloaded: 9 bytes in 12 files\n", 12},
        // A first character that is a blank is passed over itself.
        TailCase{"leading_blank", " in 4 files\n", 4}, TailCase{"zero_files", "Downloaded: 0 bytes in 0 files\n", 0},
        // Wget 1.21's own summary does not parse: the stand-in rewrites it.
        TailCase{"wget_121_summary", "Downloaded: 1 files, 12 in 0s (35.7 KB/s)\n", -1},
        TailCase{"error_tail", "Login incorrect.\nNo such file 'x.she'.\n", -1},
        TailCase{"no_blank", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", -1},
        TailCase{"count_without_word", "Downloaded: 12 bytes in 3", -1},
        // Both the count and a word after it are needed.
        TailCase{"bytes_in_3", "bytes in 3", -1},
        // Exactly 17 bytes: the summary that fills them parses from its blank
        // (16 would start at "in", 18 at a second blank); one byte longer and
        // its first blank lies outside them.
        TailCase{"summary_of_17_bytes", "x  in 123456 files\n", 123456},
        TailCase{"summary_of_18_bytes", " in 1234567 files\n", -1},
        // A count that does not fit an int is no count, never a wrapped one.
        TailCase{"largest_int", " in 2147483647 f", 2147483647}, TailCase{"one_past_int", " in 2147483648 f", -1},
        TailCase{"wraps_to_one", " in 4294967297 f", -1}, TailCase{"wraps_to_large", " in 9999999999 f", -1},
        TailCase{"below_int", " in -2147483649 f", -1}, TailCase{"empty", "", -1}),
    [](const ::testing::TestParamInfo<TailCase>& param_info) { return param_info.param.name; });

TEST_F(FetchRunner, AbsentLogSaysSo) {
    unlink("/tmp/ftpret.txt");
    qvtest::Capture capture;
    EXPECT_EQ(getftpfilenumber(), -1);
    EXPECT_EQ(capture.out(), "can't open /tmp/ftpret.txt.\n");
}

TEST_F(FetchRunner, LogThatIsAFifoReadsAsAbsentWithoutBlocking) {
    unlink("/tmp/ftpret.txt");
    ASSERT_EQ(mkfifo("/tmp/ftpret.txt", 0600), 0);
    qvtest::Capture capture;
    EXPECT_EQ(getftpfilenumber(), -1);
    EXPECT_EQ(check_wget_log(const_cast<char*>("/tmp/ftpret.txt"), const_cast<char*>("x"), 1), -1);
}

struct SearchCase {
    std::string name;
    std::string log;  // kNoLog: no file
    std::string text;
    int mode;
    int result;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class LogSearch : public FetchRunner, public ::testing::WithParamInterface<SearchCase> {};

TEST_P(LogSearch, FollowsTheMode) {
    const SearchCase& c = GetParam();
    const char* path = "/tmp/search.log";
    unlink(path);
    if (c.log != qvtest::kNoLog) qvtest::write_file(path, c.log);
    std::string text = c.text;
    EXPECT_EQ(check_wget_log(const_cast<char*>(path), text.data(), c.mode), c.result);
}

const std::string kLongLine = std::string(100000, 'x') + "closing control connection\n";

INSTANTIATE_TEST_SUITE_P(
    Modes, LogSearch,
    ::testing::Values(SearchCase{"present_mode_1", "a\nNo such file 'x'.\n", "No such file", 1, 0},
                      SearchCase{"absent_mode_1", "a\nb\n", "No such file", 1, -2},
                      SearchCase{"present_mode_0", "a\nNo such file 'x'.\n", "No such file", 0, -2},
                      SearchCase{"absent_mode_0", "a\nb\n", "No such file", 0, 0},
                      SearchCase{"other_mode_like_0", "No such file\n", "No such file", 7, -2},
                      SearchCase{"case_sensitive", "no such file\n", "No such file", 1, -2},
                      // Not split across lines.
                      SearchCase{"across_lines", "No such\nfile\n", "No such file", 1, -2},
                      SearchCase{"line_of_any_length", kLongLine, "closing control connection", 1, 0},
                      // A NUL inside a line does not hide what follows it.
                      SearchCase{"after_a_nul", std::string("a\0No such file 'x'.\n", 20), "No such file", 1, 0},
                      SearchCase{"absent_file_mode_1", qvtest::kNoLog, "x", 1, -1},
                      SearchCase{"absent_file_mode_0", qvtest::kNoLog, "x", 0, -1}),
    [](const ::testing::TestParamInfo<SearchCase>& param_info) { return param_info.param.name; });

TEST(CharCount, CountsEverySlash) {
    std::string a = "/a/b/prog", b = "/a/b/", c = "", d = "none";
    EXPECT_EQ(GetCharCountInString(a.data(), "ignored"), 3);
    EXPECT_EQ(GetCharCountInString(b.data(), nullptr), 3);  // the last character counts here
    EXPECT_EQ(GetCharCountInString(c.data(), nullptr), 0);
    EXPECT_EQ(GetCharCountInString(d.data(), nullptr), 0);
    EXPECT_EQ(GetCharCountInString(nullptr, nullptr), 0);
}

// ---- Two threads at once ---------------------------------------------------------

// The resume thread and the host each fetch programs at the same time; every
// run reports the count its URL names and keeps its log a moment, so a run that
// read the other's log would count wrong.
TEST_F(FetchRunner, HostAndResumeThreadEachReadTheirOwnCount) {
    qvtest::FetchRecorder recorder({}, true);
    qvtest::write_file(std::string(kStaging) + "sched.she",
                       "<Schedule><Program name=\"p3\"/><Program name=\"p4\"/><Program name=\"p5\"/>"
                       "<Program name=\"p6\"/></Schedule>");
    auto info = schedule_source(1, "srv/content", "sched");
    ASSERT_EQ(WriteInfoFile(&info), 1);
    // This process stands in for the manager: signal 40 is kept pending for sigtimedwait.
    sigset_t manager_signal;
    sigemptyset(&manager_signal);
    sigaddset(&manager_signal, 40);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &manager_signal, nullptr), 0);
    qvtest::write_file("/tmp/zaDidurud.pid", std::to_string(getpid()) + "\n");
    qvtest::Capture capture;
    ASSERT_EQ(CheckRedownload(), 0);
    std::vector<int> host;
    auto p = schedule_source();
    for (int i = 0; i < 6; ++i) host.push_back(download_oneprogram(&p, "h7"));
    const timespec limit{30, 0};
    EXPECT_EQ(sigtimedwait(&manager_signal, nullptr, &limit), 40);
    capture.stop();
    EXPECT_EQ(host, std::vector<int>(6, 8));
    for (const char* line : {"downloading p3 finished --- 4 files", "downloading p4 finished --- 5 files",
                             "downloading p5 finished --- 6 files", "downloading p6 finished --- 7 files"})
        EXPECT_EQ(qvtest::count(capture.out(), line), 1) << line << "\n" << capture.out();
    EXPECT_EQ(qvtest::count(capture.out(), "Send Message to zaDidurud!\n"), 1);
    EXPECT_EQ(qvtest::count(capture.out(), "downloading h7 finished --- 8 files"), 6);
}

}  // namespace
