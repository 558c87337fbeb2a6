// Hostile FTP servers met by the schedule and the program download, through
// the real FTP server (tools/ftpserver.py --misbehave) and the fetch command
// stand-in (GNU Wget): a server that accepts and sends nothing, one that
// drops the data connection in the middle of every file, and one whose
// listings name entries "../NAME". Each download ends in its documented
// result, with its retry waits observed (fake sleep), and nothing lands
// outside the staging directory.
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/files.h"
#include "support/ftp_server.h"
#include "support/wget_generation.h"

namespace {

namespace fs = std::filesystem;
const char kStaging[] = "/mnt/system/upgrade/stemp";

// The waits of a kind whose every run failed: 60 s, then 60 s longer each time.
const std::vector<unsigned> kFiveWaits = {60, 120, 180, 240, 300};

template <std::size_t N>
void set(char (&field)[N], const std::string& value) {
    ASSERT_LT(value.size(), N);
    std::memset(field, 0, N);
    std::memcpy(field, value.data(), value.size());
}

// Every regular file under root, as paths relative to it.
std::set<std::string> files_under(const std::string& root) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file()) out.insert(fs::relative(it->path(), root).string());
    return out;
}

std::string filler(const std::string& what, size_t size) {
    std::string text;
    while (text.size() < size) text += what + " " + std::to_string(text.size()) + "\n";
    return text;
}

// The served tree: the schedule and one program under content/, and a file
// above it that a listing's "../" entries reach.
const std::string kSchedule = "<?xml version=\"1.0\"?>\n<Schedule name=\"week1\">\n<Program name=\"Morning\"/>\n<!--" +
                              filler("schedule", 20000) + "-->\n</Schedule>\n";
const std::string kProgramXml = "<Program>\n<!--" + filler("program", 20000) + "-->\n</Program>\n";

enum class Download { Schedule, Program };

struct Case {
    const char* name;
    const char* misbehaviour;  // tools/ftpserver.py --misbehave
    // Wget's time-outs in the stand-in (QV_ZXWGET_TEST_TIMEOUT, its retries
    // then immediate); nullptr: the command line's own.
    const char* wget_timeout;
    Download download;
    int result;
    std::vector<unsigned> sleeps;
    std::vector<const char*> console;  // what the download prints, the fetch log's echo included
    // What is in the staging directory afterwards: each file and the served
    // file it is, whole or cut short.
    std::map<std::string, std::string> staged;
    bool staged_whole;
    // How often the server logged this: every try of every run reached it.
    const char* logged;
    int times_logged;
    qvtest::FtpServerKind server_kind = qvtest::FtpServerKind::Pyftpdlib;
    bool frozen = false;  // the server stopped (SIGSTOP) before the download: silent, from the system's backlog
};

const Case kCases[] = {
    // Wget's ten tries each wait the time-out for a greeting that never comes.
    {"silent_server_schedule",
     "silent",
     "0.02",
     Download::Schedule,
     -1,
     kFiveWaits,
     {},
     {},
     true,
     "FTP session opened",
     5 * 10},
    {"silent_server_program",
     "silent",
     "0.02",
     Download::Program,
     -1,
     kFiveWaits,
     {"Debug:download_oneprogram(), download xml FAIL!!!\n"},
     {},
     true,
     "FTP session opened",
     6 * 10},
    // Wget resumes from where the data stopped and is dropped there again on
    // every try: the file stays cut, which no run counts as fetched.
    {"data_dropped_schedule",
     "drop-data",
     "10",
     Download::Schedule,
     -1,
     kFiveWaits,
     {},
     {{"week1.she", "content/week1.she"}},
     false,
     "transfer aborted",
     5 * 10},
    {"data_dropped_program",
     "drop-data",
     "10",
     Download::Program,
     -1,
     kFiveWaits,
     {"Debug:download_oneprogram(), download xml FAIL!!!\n"},
     {{"Morning.xml", "content/Morning.xml"}},
     false,
     "transfer aborted",
     6 * 10},
    // Names with "../" are rejected by the fetch command: only the tree's own files land.
    {"dotdot_listing_schedule",
     "dotdot-listing",
     nullptr,
     Download::Schedule,
     1,
     {},
     {"../escape.mpg"},
     {{"week1.she", "content/week1.she"}},
     true,
     "escape.mpg",
     0},
    {"dotdot_listing_program",
     "dotdot-listing",
     nullptr,
     Download::Program,
     3,
     {},
     {"../../escape.mpg", "downloading Morning finished --- 3 files\n"},
     {{"Morning.xml", "content/Morning.xml"},
      {"Morning/intro.mpg", "content/Morning/intro.mpg"},
      {"Morning/menu.png", "content/Morning/sub/menu.png"}},
     true,
     "escape.mpg",
     0},
    // vsftpd frozen in place: every connection is taken and never greeted.
    {"frozen_vsftpd_schedule",
     "",
     "0.02",
     Download::Schedule,
     -1,
     kFiveWaits,
     {},
     {},
     true,
     "CONNECT",
     0,
     qvtest::FtpServerKind::Vsftpd,
     true},
    {"frozen_vsftpd_program",
     "",
     "0.02",
     Download::Program,
     -1,
     kFiveWaits,
     {"Debug:download_oneprogram(), download xml FAIL!!!\n"},
     {},
     true,
     "CONNECT",
     0,
     qvtest::FtpServerKind::Vsftpd,
     true},
    {"frozen_pyftpdlib_program",
     "",
     "0.02",
     Download::Program,
     -1,
     kFiveWaits,
     {"Debug:download_oneprogram(), download xml FAIL!!!\n"},
     {},
     true,
     "FTP session opened",
     0,
     qvtest::FtpServerKind::Pyftpdlib,
     true},
};

// How often the server's log holds text, once it holds it `expected` times
// or a few seconds have passed: a connection that the fetch command dropped
// at once may be logged by the server a moment after the download ended.
int times_logged(const qvtest::FtpServer& server, const char* text, int expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int times = qvtest::count(server.log(), text);
    while (times < expected && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        times = qvtest::count(server.log(), text);
    }
    return times;
}

// Each case behind both generations of Wget.
struct HostileFtpTest : ::testing::TestWithParam<std::tuple<size_t, qvtest::WgetGeneration>> {
    void SetUp() override { QV_USE_WGET_OR_SKIP(std::get<1>(GetParam())); }
};

TEST_P(HostileFtpTest, EndsInTheDocumentedResultInsideTheStagingDirectory) {
    const Case& c = kCases[std::get<0>(GetParam())];
    qvtest::FtpServer server(c.server_kind, "/tmp/ftproot", qvtest::FtpServerOptions{c.misbehaviour});
    server.put("content/week1.she", kSchedule);
    server.put("content/Morning.xml", kProgramXml);
    server.put("content/Morning/intro.mpg", filler("intro", 3000));
    server.put("content/Morning/sub/menu.png", filler("menu", 3000));
    server.put("escape.mpg", "outside");
    fs::create_directories(kStaging);
    qvtest::use_sim_programs();
    qvtest::reset_sleeps();
    if (c.wget_timeout != nullptr) setenv("QV_ZXWGET_TEST_TIMEOUT", c.wget_timeout, 1);
    const std::set<std::string> before = files_under("/mnt");
    const int logged_before = qvtest::count(server.log(), c.logged);  // vsftpd's own start-up check
    if (c.frozen) server.freeze();

    RVN_Download_Schedule_Param source{};
    set(source.name, "week1");
    set(source.ftpPath, server.address() + "/content");
    set(source.ftpUser, qvtest::kFtpUser);
    set(source.ftpPwd, qvtest::kFtpPassword);
    source.ftpMode = 1;
    qvtest::Capture capture;
    const int result =
        c.download == Download::Schedule ? download_schedulefile(&source) : download_oneprogram(&source, "Morning");
    capture.stop();
    unsetenv("QV_ZXWGET_TEST_TIMEOUT");

    // A schedule that was not fetched gives its last run's count: 1.10's summary of 0 files, or none.
    const bool failed_schedule = c.download == Download::Schedule && c.result == -1;
    EXPECT_EQ(result, failed_schedule ? qvtest::count_of_failed_fetch(std::get<1>(GetParam())) : c.result)
        << capture.out();
    EXPECT_EQ(qvtest::sleeps(), c.sleeps);
    for (const char* text : c.console) EXPECT_NE(capture.out().find(text), std::string::npos) << text << capture.out();
    std::set<std::string> staged, expected = before;
    for (const auto& [name, from] : c.staged) {
        staged.insert(name);
        expected.insert("system/upgrade/stemp/" + name);
    }
    EXPECT_EQ(files_under(kStaging), staged) << capture.out();
    EXPECT_EQ(files_under("/mnt"), expected);
    for (const auto& [name, from] : c.staged) {
        SCOPED_TRACE(name);
        const std::string got = qvtest::read_file(std::string(kStaging) + "/" + name);
        const std::string whole = qvtest::read_file(server.root() + "/" + from);
        if (c.staged_whole) {
            EXPECT_EQ(got, whole);
        } else {
            EXPECT_LT(got.size(), whole.size());
            EXPECT_EQ(whole.compare(0, got.size(), got), 0) << "not a beginning of the served file";
        }
    }
    EXPECT_EQ(times_logged(server, c.logged, logged_before + c.times_logged) - logged_before, c.times_logged)
        << server.log();
    EXPECT_EQ(capture.out().find("s3cr"), std::string::npos);
    EXPECT_EQ(capture.err().find("s3cr"), std::string::npos);
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<size_t, qvtest::WgetGeneration>>& info) {
    return std::string(kCases[std::get<0>(info.param)].name) + "_" + qvtest::name_of(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileFtpTest,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kCases)),
                                            ::testing::ValuesIn(qvtest::kWgetGenerations)),
                         case_name);

}  // namespace
