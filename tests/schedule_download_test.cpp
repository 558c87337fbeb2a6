// Schedules and programs fetched from a real FTP server on loopback through
// the fetch command stand-in (GNU Wget): what lands where in the staging
// directory, names that would leave it, active and passive mode, and the
// password that never reaches the console.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/files.h"
#include "support/ftp_server.h"
#include "support/millisecond_signals.h"
#include "support/processes.h"
#include "support/record_field.h"
#include "support/wget_generation.h"

namespace {

using qvtest::set;

namespace fs = std::filesystem;
const char kStaging[] = "/mnt/system/upgrade/stemp";

std::string xml_escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            default: out += c;
        }
    }
    return out;
}

// Every regular file under root, as paths relative to it.
std::set<std::string> files_under(const std::string& root) {
    std::set<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file()) out.insert(fs::relative(it->path(), root).string());
    return out;
}

// Each case runs against both real servers, pyftpdlib and vsftpd, with both
// generations of Wget behind the fetch command.
class ScheduleDownload : public ::testing::TestWithParam<qvtest::FetchSetup> {
protected:
    void SetUp() override {
        QV_USE_WGET_OR_SKIP(GetParam().wget);
        fs::create_directories(kStaging);
        qvtest::use_sim_programs();
        qvtest::reset_sleeps();
    }

    RVN_Download_Schedule_Param source(int mode, const std::string& password = qvtest::kFtpPassword) {
        RVN_Download_Schedule_Param p{};
        set(p.name, "week1");
        set(p.ftpPath, server.address() + "/content");
        set(p.ftpUser, qvtest::kFtpUser);
        set(p.ftpPwd, password);
        p.ftpMode = mode;
        return p;
    }

    void put_schedule(const std::string& programs) {
        server.put("content/week1.she",
                   "<?xml version=\"1.0\"?>\n<Schedule name=\"week1\" nProgram=\"3\" "
                   "priority=\"4321\" nCommand=\"0\">\n" +
                       programs + "</Schedule>\n");
    }

    static void expect_no_password(qvtest::Capture& capture) {
        EXPECT_EQ(capture.out().find(qvtest::kFtpPassword), std::string::npos);
        EXPECT_EQ(capture.err().find(qvtest::kFtpPassword), std::string::npos);
        EXPECT_EQ(capture.out().find("s3cr"), std::string::npos);
        EXPECT_EQ(capture.err().find("s3cr"), std::string::npos);
    }

    qvtest::FtpServer server{GetParam().server, "/tmp/ftproot"};
};

TEST_P(ScheduleDownload, OrdinaryAndVirtualProgramsLandInTheStagingDirectory) {
    put_schedule(
        "  <Program name=\"Morning\" nFile=\"3\"/>\n"
        "  <Command name=\"reboot\"/>\n"
        "  <Program nFile=\"1\"/>\n"
        "  <Program name=\"VP\" nFile=\"2\" ftpAddr=\"" +
        server.address() + "\" ftpPath=\"/virt/lib/VP.xml\" ftpUser=\"" + qvtest::kFtpUser + "\" ftpPwd=\"" +
        xml_escaped(qvtest::kFtpPassword) + "\" ftpMode=\"1\"/>\n");
    server.put("content/Morning.xml", "<Program/>");
    server.put("content/Morning/intro.mpg", "intro");
    server.put("content/Morning/sub/menu.png", "menu");
    server.put("content/Morning/sub/deeper/x.jpg", "x");
    server.put("virt/lib/VP.xml", "<Program/>");
    server.put("virt/lib/VP/clip.mpg", "clip");
    server.put("virt/lib/VP/sub/s.png", "s");

    qvtest::Capture capture;
    auto p = source(1);
    EXPECT_EQ(download_schedulefile(&p), 1);
    EXPECT_EQ(download_programs(&p), 1);
    capture.stop();
    // The folder's files and its first sub-folder level directly in the program's folder.
    EXPECT_EQ(files_under(kStaging),
              (std::set<std::string>{"week1.she", "Morning.xml", "Morning/intro.mpg", "Morning/menu.png",
                                     "Morning/deeper/x.jpg", "VP.xml", "VP/clip.mpg", "VP/sub/s.png"}))
        << capture.out();
    EXPECT_EQ(qvtest::read_file(std::string(kStaging) + "/Morning/menu.png"), "menu");
    EXPECT_NE(capture.out().find("downloading Morning finished --- 4 files\nnTotalCount : 4\n"), std::string::npos)
        << capture.out();
    EXPECT_NE(capture.out().find("Download Virtual Program \ndownloading VP ...\n"), std::string::npos);
    EXPECT_NE(capture.out().find("downloading VP finished --- 3 files\nnTotalCount : 0\n"), std::string::npos);
    // The command and the program without a name are passed over silently.
    EXPECT_EQ(qvtest::count(capture.out(), "nTotalCount : "), 2) << capture.out();
    EXPECT_TRUE(qvtest::sleeps().empty());
    expect_no_password(capture);
}

TEST_P(ScheduleDownload, ProgramNamesThatWouldLeaveTheStagingDirectoryFetchNothing) {
    put_schedule(
        "  <Program name=\"..\"/>\n  <Program name=\"a/../../x\"/>\n  <Program name=\".\"/>\n"
        "  <Program name=\"\"/>\n  <Program name=\"/abs\"/>\n  <Program name=\"a//b\"/>\n"
        "  <Program name=\"a/\"/>\n"
        "  <Program name=\"V\" ftpAddr=\"" +
        server.address() + "\" ftpPath=\"/virt/...xml\" ftpUser=\"" + qvtest::kFtpUser + "\" ftpPwd=\"" +
        xml_escaped(qvtest::kFtpPassword) + "\"/>\n");
    // What those names would reach if they were followed.
    for (const char* f :
         {"content/...xml", "x.xml", "x/evil.mpg", "content/a/x.xml", "evil.mpg", "virt/...xml", "virt/../x.mpg"})
        server.put(f, "evil");
    const std::set<std::string> before = files_under("/mnt");
    qvtest::Capture capture;
    auto p = source(1);
    ASSERT_EQ(download_schedulefile(&p), 1);
    EXPECT_EQ(download_programs(&p), 1);
    capture.stop();
    std::set<std::string> expected = before;
    expected.insert("system/upgrade/stemp/week1.she");
    EXPECT_EQ(files_under("/mnt"), expected) << capture.out();
    EXPECT_EQ(qvtest::count(capture.out(), "would leave the staging directory, passed over\nnTotalCount : -1\n"), 7)
        << capture.out();
    EXPECT_EQ(qvtest::count(capture.out(),
                            "Debug:download_OneVirtualProgram() refused: the folder's last name is not a plain "
                            "folder name, program passed over\n"),
              1);
    expect_no_password(capture);
}

// Names, against pure-ftpd too.
class ScheduleNames : public ScheduleDownload {};

// Names that Wget would read as a pattern or an escape fetch exactly their
// own XML and folder, beside what the pattern or the decoded escape would
// have matched; a name whose XML Wget would store under its decoded escape
// is passed over; a folder that is not on the server fails as a plain one does.
// pure-ftpd lists "back\slash.xml" but answers a RETR of that very name with
// no such file: that program fails, and nothing lands in its place.
TEST_P(ScheduleNames, NamesReachTheServerAsWritten) {
    const bool backslash_refused = GetParam().server == qvtest::FtpServerKind::PureFtpd;
    const std::vector<std::string> names = {"Promo [1]",   "50%off", "a*b",        "what?",
                                            "back\\slash", "x;y#z",  "%2E%2E/evil"};
    std::string programs;
    for (const std::string& name : names) {
        programs += "  <Program name=\"" + xml_escaped(name) + "\"/>\n";
        server.put("content/" + name + ".xml", "own " + name);
        server.put("content/" + name + "/f.txt", "own " + name);
        server.put("content/" + name + "/s/g.txt", "own " + name);
    }
    programs += "  <Program name=\"%2e%2e%2fevil\"/>\n  <Program name=\"Gone [1]\"/>\n";
    programs += "  <Program name=\"VP [1]\" ftpAddr=\"" + server.address() +
                "\" ftpPath=\"/virt/VP [1].xml\" ftpUser=\"" + qvtest::kFtpUser + "\" ftpPwd=\"" +
                xml_escaped(qvtest::kFtpPassword) + "\" ftpMode=\"1\"/>\n";
    put_schedule(programs);
    server.put("content/%2e%2e%2fevil.xml", "own");
    server.put("content/Gone [1].xml", "own Gone [1]");
    server.put("virt/VP [1].xml", "own VP");
    server.put("virt/VP [1]/clip.mpg", "own VP");
    // What the patterns and the decoded escapes would match.
    for (const char* decoy : {"content/Promo 1.xml", "content/Promo 1/d.txt", "content/axb.xml", "content/axb/d.txt",
                              "content/ab.xml", "content/whatX.xml", "content/whatX/d.txt", "content/backslash.xml",
                              "content/backslash/d.txt", "content/x.xml", "content/x/d.txt", "content/Abc.xml",
                              "evil.xml", "evil/d.txt", "content/Gone 1/d.txt", "virt/VP 1.xml", "virt/VP 1/d.mpg"})
        server.put(decoy, "decoy");

    qvtest::Capture capture;
    auto p = source(1);
    ASSERT_EQ(download_schedulefile(&p), 1);
    EXPECT_EQ(download_programs(&p), 1);
    capture.stop();
    std::set<std::string> expected = {"week1.she",    "evil.xml",   "%2E%2E/evil/f.txt", "%2E%2E/evil/g.txt",
                                      "Gone [1].xml", "VP [1].xml", "VP [1]/clip.mpg"};
    for (const std::string& name : names) {
        if (name.find('/') != std::string::npos || (backslash_refused && name.find('\\') != std::string::npos))
            continue;
        for (const std::string& file : {name + ".xml", name + "/f.txt", name + "/g.txt"}) expected.insert(file);
    }
    EXPECT_EQ(files_under(kStaging), expected) << capture.out();
    for (const std::string& file : expected) {
        if (file == "week1.she") continue;
        EXPECT_EQ(qvtest::read_file(std::string(kStaging) + "/" + file).rfind("own", 0), 0u) << file;
    }
    for (const std::string& name : names) {
        if (backslash_refused && name.find('\\') != std::string::npos) continue;
        EXPECT_EQ(qvtest::count(capture.out(), "downloading " + name + " finished --- 3 files\nnTotalCount : 3\n"), 1)
            << name << capture.out();
    }
    EXPECT_EQ(qvtest::count(capture.out(),
                            "Debug:download_oneprogram() refused: program name \"%2e%2e%2fevil\" would be read by the "
                            "fetch command as an escape, passed over\nnTotalCount : -1\n"),
              1)
        << capture.out();
    // The missing folder: its five runs and waits, then the folder's failure.
    EXPECT_EQ(qvtest::count(capture.out(), "No matches on pattern "), 5);
    EXPECT_NE(capture.out().find("Debug:download_oneprogram(), download xml folder FAIL!!!\nnTotalCount : -1\n"),
              std::string::npos);
    std::vector<unsigned> waits = {60, 120, 180, 240, 300};
    if (backslash_refused) {
        // The backslash program's XML, six runs, before the missing folder's five.
        EXPECT_NE(capture.out().find("downloading back\\slash ...\n"), std::string::npos);
        EXPECT_EQ(qvtest::count(capture.out(), "Debug:download_oneprogram(), download xml FAIL!!!\nnTotalCount : -1\n"),
                  1);
        waits = {60, 120, 180, 240, 300, 60, 120, 180, 240, 300};
    }
    EXPECT_EQ(qvtest::sleeps(), waits);
    EXPECT_NE(capture.out().find("downloading VP [1] finished --- 2 files\n"), std::string::npos);
    expect_no_password(capture);
}

TEST_P(ScheduleDownload, VirtualProgramsThatCannotBeNamedWhollyFetchNothing) {
    const std::string login =
        std::string(" ftpUser=\"") + qvtest::kFtpUser + "\" ftpPwd=\"" + xml_escaped(qvtest::kFtpPassword) + "\"";
    // No ".xml" in the path: no folder to name. A user name of 64 characters: one more than its field holds.
    put_schedule("  <Program name=\"NoMark\" ftpAddr=\"" + server.address() + "\" ftpPath=\"/virt/NoMark\"" + login +
                 "/>\n  <Program name=\"LongUser\" ftpAddr=\"" + server.address() +
                 "\" ftpPath=\"/virt/LongUser.xml\" ftpUser=\"" + std::string(64, 'u') + "\"/>\n");
    server.put("virt/NoMark/a.mpg", "clip");
    server.put("virt/LongUser.xml", "<Program/>");
    const std::set<std::string> before = files_under("/mnt");
    qvtest::Capture capture;
    auto p = source(1);
    ASSERT_EQ(download_schedulefile(&p), 1);
    EXPECT_EQ(download_programs(&p), 1);
    capture.stop();
    std::set<std::string> expected = before;
    expected.insert("system/upgrade/stemp/week1.she");
    EXPECT_EQ(files_under("/mnt"), expected) << capture.out();
    EXPECT_EQ(qvtest::count(capture.out(),
                            "Debug:download_OneVirtualProgram() refused: ftpPath holds no \".xml\", "
                            "program passed over\nnTotalCount : 0\n"),
              1)
        << capture.out();
    EXPECT_EQ(qvtest::count(capture.out(),
                            "Debug:download_programs() refused: program LongUser: ftpUser longer "
                            "than 63 characters, passed over\n"),
              1)
        << capture.out();
    EXPECT_TRUE(qvtest::sleeps().empty());
    expect_no_password(capture);
}

TEST_P(ScheduleDownload, ActiveAndPassiveMode) {
    put_schedule("");
    for (int mode : {0, 1}) {
        unlink((std::string(kStaging) + "/week1.she").c_str());
        qvtest::Capture capture;
        auto p = source(mode);
        EXPECT_EQ(download_schedulefile(&p), 1) << capture.out();
        capture.stop();
        // The echoed log shows how the data connection was opened.
        EXPECT_NE(capture.out().find(mode == 0 ? "==> PORT ... done." : "==> PASV ... done."), std::string::npos)
            << capture.out();
        EXPECT_EQ(capture.out().find(mode == 0 ? "==> PASV" : "==> PORT"), std::string::npos);
        EXPECT_TRUE(fs::exists(std::string(kStaging) + "/week1.she"));
        expect_no_password(capture);
    }
}

TEST_P(ScheduleDownload, WrongPasswordAndMissingProgramFailByTheirPolicies) {
    put_schedule("  <Program name=\"Ghost\"/>\n");
    {
        qvtest::Capture capture;
        auto p = source(1, "wrong \"pass\"");
        const int result = download_schedulefile(&p);
        capture.stop();
        // The last run's count: 1.10 ends even a refused login with its summary of 0 files.
        EXPECT_EQ(result, qvtest::count_of_failed_fetch(GetParam().wget)) << capture.out();
        EXPECT_EQ(qvtest::count(capture.out(), "Login incorrect."), 5) << capture.out();
        EXPECT_EQ(qvtest::sleeps(), (std::vector<unsigned>{60, 120, 180, 240, 300}));
    }
    qvtest::reset_sleeps();
    qvtest::Capture capture;
    auto p = source(1);
    const int schedule = download_schedulefile(&p);
    const int programs = download_programs(&p);
    capture.stop();
    ASSERT_EQ(schedule, 1) << capture.out();
    EXPECT_EQ(programs, 1);
    // One "No such file" in each of the six runs of the program's XML.
    EXPECT_EQ(qvtest::count(capture.out(), "No such file"), 6) << capture.out();
    EXPECT_NE(capture.out().find("Debug:download_oneprogram(), download xml FAIL!!!\nnTotalCount : -1\n"),
              std::string::npos);
    EXPECT_EQ(qvtest::sleeps(), (std::vector<unsigned>{60, 120, 180, 240, 300}));
    expect_no_password(capture);
}

TEST_P(ScheduleDownload, UnreadableScheduleGivesMinusOne) {
    qvtest::Capture capture;
    auto p = source(1);
    EXPECT_EQ(download_programs(&p), -1);  // not fetched
    qvtest::write_file(std::string(kStaging) + "/week1.she", "<Schedule><Program name=\"a\"></Schedule>");
    EXPECT_EQ(download_programs(&p), -1);  // not well-formed
    // Larger than any real schedule: not loaded at all.
    qvtest::write_file(std::string(kStaging) + "/week1.she",
                       "<Schedule>" + std::string(2 * 1024 * 1024, ' ') + "</Schedule>");
    EXPECT_EQ(download_programs(&p), -1);
    qvtest::write_file(std::string(kStaging) + "/week1.she", "<Other><Cmd/></Other>");
    EXPECT_EQ(download_programs(&p), 1);  // any root, no Program: nothing fetched
    capture.stop();
    EXPECT_EQ(capture.out().find("downloading"), std::string::npos);
}

// With the host's timer signalling every millisecond, the wait for the fetch
// command and the reading of its log resume after every interruption: no run
// fails, no retry wait is taken and every file lands whole. Downloads go on
// until enough signals came during them.
TEST_P(ScheduleDownload, ScheduleAndProgramUnderSignalsEveryMillisecond) {
    put_schedule("  <Program name=\"Morning\" nFile=\"3\"/>\n");
    std::string clip;
    for (int i = 0; clip.size() < 300000; ++i) clip += static_cast<char>((i * 131) % 256);
    server.put("content/Morning.xml", "<Program/>");
    server.put("content/Morning/intro.mpg", clip);
    server.put("content/Morning/sub/menu.png", "menu");
    const std::set<std::string> expected_files = {"week1.she", "Morning.xml", "Morning/intro.mpg", "Morning/menu.png"};
    constexpr long kWantedSignals = 50;
    constexpr int kMostDownloads = 50;
    int downloads = 0;
    long signals_seen = 0;
    while (signals_seen < kWantedSignals && downloads < kMostDownloads) {
        SCOPED_TRACE(downloads);
        fs::remove_all(kStaging);
        fs::create_directories(kStaging);
        qvtest::Capture capture;
        int schedule = 0, programs = 0;
        {
            qvtest::MillisecondSignals signals;
            auto p = source(1);
            schedule = download_schedulefile(&p);
            programs = download_programs(&p);
            signals_seen += qvtest::MillisecondSignals::delivered();
        }
        capture.stop();
        ++downloads;
        ASSERT_EQ(schedule, 1) << capture.out();
        ASSERT_EQ(programs, 1) << capture.out();
        ASSERT_EQ(files_under(kStaging), expected_files) << capture.out();
        ASSERT_EQ(qvtest::read_file(std::string(kStaging) + "/Morning/intro.mpg"), clip);
        EXPECT_EQ(qvtest::read_file(std::string(kStaging) + "/Morning/menu.png"), "menu");
        EXPECT_EQ(capture.out().find(" sleep "), std::string::npos) << capture.out();
        ASSERT_TRUE(qvtest::sleeps().empty()) << capture.out();
        expect_no_password(capture);
    }
    EXPECT_GE(signals_seen, kWantedSignals) << "in " << downloads << " downloads";
    RecordProperty("downloads", downloads);
    RecordProperty("signals", static_cast<int>(signals_seen));
}

// Names with a sub-folder stay inside the staging directory: the folder lands
// under its own path, the XML where the fetch command puts a file whose every
// directory is cut, directly in the staging directory.
TEST_P(ScheduleDownload, SubFolderProgramNamesAreFetchedInsideTheStagingDirectory) {
    put_schedule("  <Program name=\"2024/lunch\"/>\n");
    server.put("content/2024/lunch.xml", "<Program/>");
    server.put("content/2024/lunch/menu.mpg", "menu");
    server.put("content/2024/lunch/sub/logo.png", "logo");
    qvtest::Capture capture;
    auto p = source(1);
    ASSERT_EQ(download_schedulefile(&p), 1);
    EXPECT_EQ(download_programs(&p), 1);
    capture.stop();
    EXPECT_EQ(files_under(kStaging),
              (std::set<std::string>{"week1.she", "lunch.xml", "2024/lunch/menu.mpg", "2024/lunch/logo.png"}))
        << capture.out();
    EXPECT_NE(capture.out().find("downloading 2024/lunch finished --- 3 files\nnTotalCount : 3\n"), std::string::npos)
        << capture.out();
    EXPECT_TRUE(qvtest::sleeps().empty());
}

// What stands in the staging directory under the schedule's name before its
// fetch. The fetch continues any file of that name ("-c"): a file already
// whole counts as fetched at once, a beginning is continued, and an older,
// shorter file of another content is continued too, into a file that is
// neither; cleaning the staging directory first gives the server's file.
struct StagedCase {
    const char* name;
    enum { Whole, Beginning, OlderShorter } staged;
    bool clean_first;
    bool servers_file;  // the result is the server's file, byte for byte
};

const StagedCase kStagedCases[] = {
    {"already_whole", StagedCase::Whole, false, true},
    {"beginning", StagedCase::Beginning, false, true},
    {"older_shorter", StagedCase::OlderShorter, false, false},
    {"older_shorter_cleaned_first", StagedCase::OlderShorter, true, true},
};

TEST_P(ScheduleDownload, FileOfTheSameNameInStaging) {
    std::string served = "<?xml version=\"1.0\"?>\n<Schedule name=\"week1\">\n<!--";
    while (served.size() < 40000) served += "new schedule " + std::to_string(served.size()) + "\n";
    served += "-->\n</Schedule>\n";
    server.put("content/week1.she", served);
    const std::string staged_path = std::string(kStaging) + "/week1.she";
    for (const StagedCase& c : kStagedCases) {
        SCOPED_TRACE(c.name);
        qvtest::reset_sleeps();
        fs::remove_all(kStaging);
        fs::create_directories(kStaging);
        const std::string old = c.staged == StagedCase::Whole       ? served
                                : c.staged == StagedCase::Beginning ? served.substr(0, 12345)
                                                                    : "<Schedule name=\"week1\"><!-- older -->";
        qvtest::write_file(staged_path, old);
        qvtest::Capture capture;
        if (c.clean_first) {
            std::string subdir = "upgrade/stemp";
            EXPECT_EQ(clean_temp(subdir.data()), 0);
        }
        auto p = source(1);
        EXPECT_EQ(download_schedulefile(&p), 1) << capture.out();
        capture.stop();
        EXPECT_TRUE(qvtest::sleeps().empty());
        const std::string got = qvtest::read_file(staged_path);
        EXPECT_EQ(got == served, c.servers_file) << got.size();
        EXPECT_EQ(got.size(), served.size());
    }
}

// A symbolic link in staging where a program's folder or XML belongs is
// removed, never followed: the files land in the staging directory and what
// the links pointed to stays as it was.
TEST_P(ScheduleDownload, SymbolicLinksInStagingAreRemovedNotFollowed) {
    // A virtual XML below a fourth directory lands in the folder left after the three cut.
    put_schedule(
        "  <Program name=\"Lunch\"/>\n  <Program name=\"2024/dinner\"/>\n  <Program name=\"Supper\"/>\n  <Program name=\"Deep\" ftpAddr=\"" +
        server.address() + "\" ftpPath=\"/virt/a/b/deep/Deep.xml\" ftpUser=\"" + qvtest::kFtpUser + "\" ftpPwd=\"" +
        xml_escaped(qvtest::kFtpPassword) + "\" ftpMode=\"1\"/>\n");
    server.put("virt/a/b/deep/Deep.xml", "<Program/>");
    server.put("content/Lunch.xml", "<Program/>");
    server.put("content/Lunch/menu.mpg", "menu");
    server.put("content/2024/dinner.xml", "<Program/>");
    server.put("content/2024/dinner/menu.mpg", "dinner");
    // A link inside a program's own folder, where a second-level sub-folder lands.
    server.put("content/Supper.xml", "<Program/>");
    server.put("content/Supper/sub/deeper/night.mpg", "night");
    server.put("content/Supper/sub/sub2/deeper2/dawn.mpg", "dawn");
    const std::string config = "/mnt/sd/config";
    fs::create_directories(config + "/keep");
    qvtest::write_file(config + "/menu.mpg", "player's own");
    qvtest::write_file(config + "/Lunch.xml", "player's own");
    fs::create_directories(std::string(kStaging) + "/Lunch.d");
    fs::create_directory_symlink(config, std::string(kStaging) + "/Lunch");
    fs::create_symlink(config + "/Lunch.xml", std::string(kStaging) + "/Lunch.xml");
    fs::create_directory_symlink(config, std::string(kStaging) + "/2024");
    fs::create_directory_symlink(config, std::string(kStaging) + "/deep");
    fs::create_directories(std::string(kStaging) + "/Supper");
    fs::create_directory_symlink(config, std::string(kStaging) + "/Supper/deeper");
    fs::create_directories(std::string(kStaging) + "/Supper/sub2");
    fs::create_directory_symlink(config, std::string(kStaging) + "/Supper/sub2/deeper2");
    const std::set<std::string> outside = files_under(config);
    qvtest::Capture capture;
    auto p = source(1);
    ASSERT_EQ(download_schedulefile(&p), 1);
    EXPECT_EQ(download_programs(&p), 1);
    capture.stop();
    EXPECT_EQ(files_under(config), outside);
    EXPECT_EQ(qvtest::read_file(config + "/menu.mpg"), "player's own");
    EXPECT_EQ(qvtest::read_file(config + "/Lunch.xml"), "player's own");
    EXPECT_EQ(qvtest::read_file(std::string(kStaging) + "/Lunch/menu.mpg"), "menu");
    EXPECT_EQ(qvtest::read_file(std::string(kStaging) + "/2024/dinner/menu.mpg"), "dinner");
    EXPECT_FALSE(fs::is_symlink(std::string(kStaging) + "/Lunch"));
    EXPECT_FALSE(fs::is_symlink(std::string(kStaging) + "/Lunch.xml"));
    EXPECT_EQ(qvtest::read_file(std::string(kStaging) + "/deep/Deep.xml"), "<Program/>");
    EXPECT_FALSE(fs::is_symlink(std::string(kStaging) + "/Supper/deeper"));
    EXPECT_EQ(qvtest::read_file(std::string(kStaging) + "/Supper/deeper/night.mpg"), "night");
    EXPECT_EQ(qvtest::read_file(std::string(kStaging) + "/Supper/sub2/deeper2/dawn.mpg"), "dawn");
    for (const char* link : {"Lunch.xml", "Lunch", "2024", "Supper/deeper", "Supper/sub2/deeper2"}) {
        EXPECT_EQ(qvtest::count(capture.out(), std::string("Debug:download_oneprogram() removed the symbolic link ") +
                                                   kStaging + "/" + link + " from the staging directory\n"),
                  1)
            << link << capture.out();
    }
    EXPECT_EQ(qvtest::count(capture.out(),
                            std::string("Debug:download_OneVirtualProgram() removed the symbolic link ") + kStaging +
                                "/deep from the staging directory\n"),
              1)
        << capture.out();
    EXPECT_NE(capture.out().find("downloading Lunch finished --- 2 files\n"), std::string::npos) << capture.out();
}

// A server that dies for good in the middle of a program's folder: Wget loses
// the control connection, is refused on every try and gives up (1.21), or
// dies (1.10). None of the three texts need be in its log, yet the folder
// run fails: five runs with their waits, then "download xml folder FAIL!!!"
// and -1.
TEST_P(ScheduleDownload, ServerStoppedForGoodMidFolderFailsTheFolder) {
    std::string big;
    for (unsigned long i = 0; big.size() < 2500000; ++i) big += static_cast<char>((i * 7919) % 251);
    // Sent slowly, so the server is stopped with the file begun.
    qvtest::FtpServer slow(GetParam().server, "/tmp/slowroot", qvtest::FtpServerOptions{"", 256 * 1024});
    slow.put("content/Lunch.xml", "<Program/>");
    slow.put("content/Lunch/big.mpg", big);
    slow.put("content/Lunch/later1.png", "later");
    slow.put("content/Lunch/sub/later2.png", "later");
    setenv("QV_ZXWGET_TEST_TIMEOUT", "2", 1);  // Wget's retries then come at once
    RVN_Download_Schedule_Param p = source(1);
    set(p.ftpPath, slow.address() + "/content");
    const std::string partial = std::string(kStaging) + "/Lunch/big.mpg";
    int result = 0;
    qvtest::Capture capture;
    std::thread download([&] { result = download_oneprogram(&p, "Lunch"); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ec;
    while (!(fs::exists(partial, ec) && fs::file_size(partial, ec) >= 64 * 1024) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    slow.stop_for_good();
    download.join();
    capture.stop();
    unsetenv("QV_ZXWGET_TEST_TIMEOUT");
    EXPECT_EQ(result, -1) << capture.out();
    EXPECT_EQ(qvtest::sleeps(), (std::vector<unsigned>{60, 120, 180, 240, 300}));
    EXPECT_NE(capture.out().find("Giving up."), std::string::npos) << capture.out();
    const bool wget110 = GetParam().wget == qvtest::WgetGeneration::Wget110;
    // 1.10 aborts (a double free) when the control connection drops mid-file:
    // its first run's log stops in the progress dots. Its later runs, refused,
    // end with its stray "unlink: No such file or directory".
    EXPECT_EQ(qvtest::count(capture.out(),
                            "Debug:download_oneprogram() the fetch command was ended by signal 6, run failed\n"),
              wget110 ? 1 : 0)
        << capture.out();
    // The three lines after every run, as ever.
    for (const char* text : {"closing control connection", "No such file", "Connection timed out"}) {
        const int found = wget110 && std::strcmp(text, "No such file") == 0 ? 4 : 0;
        const std::string line = std::string("Debug:download_oneprogram() check_wget_log(") + text + ") return ";
        EXPECT_EQ(qvtest::count(capture.out(), line + "0\n"), 5 - found) << text;
        EXPECT_EQ(qvtest::count(capture.out(), line + "-2\n"), found) << text;
    }
    EXPECT_EQ(qvtest::count(capture.out(), "Debug:download_oneprogram(), download xml folder FAIL!!!\n"), 1);
    EXPECT_EQ(capture.out().find("downloading Lunch finished"), std::string::npos);
    const std::string got = qvtest::read_file(partial);
    EXPECT_LT(got.size(), big.size());
    EXPECT_EQ(big.compare(0, got.size(), got), 0);
    EXPECT_FALSE(fs::exists(std::string(kStaging) + "/Lunch/later2.png"));
    expect_no_password(capture);
}

// The count of a log's last summary, "Downloaded: SIZE bytes in N files"; -1 without one.
int last_summary_count(const std::string& out) {
    const std::size_t at = out.rfind("Downloaded: ");
    if (at == std::string::npos) return -1;
    const std::size_t in = out.find(" bytes in ", at);
    return in == std::string::npos ? -1 : std::atoi(out.c_str() + in + 10);
}

// A program whose folder holds one file large enough to be caught in the
// middle and two small ones, one a level down.
struct CutProgram {
    std::size_t size;
    std::string big = {};
    void put(const qvtest::FtpServer& server) {
        for (unsigned long i = 0; big.size() < size; ++i) big += static_cast<char>((i * 7919) % 251);
        server.put("content/Lunch.xml", "<Program/>");
        server.put("content/Lunch/big.mpg", big);
        server.put("content/Lunch/later1.png", "later1");
        server.put("content/Lunch/sub/later2.png", "later2");
    }
    static void expect_whole() {
        EXPECT_EQ(qvtest::read_file(std::string(kStaging) + "/Lunch/later1.png"), "later1");
        EXPECT_EQ(qvtest::read_file(std::string(kStaging) + "/Lunch/later2.png"), "later2");
    }
};

// Waits until at least bytes of the file have landed.
bool wait_for_partial(const std::string& path, std::uintmax_t bytes) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    std::error_code ec;
    while (!(fs::exists(path, ec) && fs::file_size(path, ec) >= bytes)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The cases of a fetch cut in the middle of a file, on pure-ftpd too: the
// program is sent slowly (pyftpdlib lets some two seconds' worth go at once),
// so that the fetch is caught with most of its large file to come.
class CutDownload : public ScheduleDownload {
protected:
    void SetUp() override {
        ScheduleDownload::SetUp();
        if (IsSkipped()) return;
        program.put(slow);
        set(p.ftpPath, slow.address() + "/content");
    }

    qvtest::FtpServer slow{GetParam().server, "/tmp/slowroot", qvtest::FtpServerOptions{"", 1024 * 1024}};
    CutProgram program{3000000};
    RVN_Download_Schedule_Param p = source(1);
    const std::string partial = std::string(kStaging) + "/Lunch/big.mpg";
};

// Wget killed in the middle of a file with the server still up (what the
// OOM killer does on a player short of memory): the run failed though its
// log holds none of the texts; the next run continues the file ("-c") and
// completes the folder, and that run's count is the result.
TEST_P(CutDownload, FetchCommandKilledMidFileIsRetriedAndTheNextRunCompletes) {
    int result = 0;
    // During the minute's wait the server is restarted without its limit, so
    // that the next run does not take seconds.
    qvtest::during_sleeps([this] { slow.restart(0); });
    qvtest::Capture capture;
    std::thread download([&] { result = download_oneprogram(&p, "Lunch"); });
    const bool caught = wait_for_partial(partial, 32 * 1024);
    const std::vector<pid_t> wget = qvtest::processes_running(qvtest::wget_program(GetParam().wget));
    for (pid_t pid : wget) kill(pid, SIGKILL);
    download.join();
    qvtest::during_sleeps({});
    capture.stop();
    ASSERT_TRUE(caught) << capture.out();
    ASSERT_EQ(wget.size(), 1u) << capture.out();
    EXPECT_EQ(qvtest::count(capture.out(),
                            "Debug:download_oneprogram() the fetch command was ended by signal 9, run failed\n"),
              1)
        << capture.out();
    EXPECT_EQ(qvtest::sleeps(), (std::vector<unsigned>{60}));
    EXPECT_EQ(qvtest::read_file(partial), program.big);
    CutProgram::expect_whole();
    EXPECT_EQ(result, last_summary_count(capture.out()) + 1) << capture.out();
    EXPECT_GE(result, 2);
    EXPECT_NE(capture.out().find("downloading Lunch finished --- " + std::to_string(result) + " files\n"),
              std::string::npos);
    expect_no_password(capture);
}

// The server restarted in the middle of a folder's file. Wget 1.21
// reconnects and finishes the file within the same run: "Control connection
// closed." stands before the file's "saved [N]", and the run passes with its
// true count, no wait. Wget 1.10 dies of the dropped connection instead: that
// run fails, and the next one completes the folder.
TEST_P(CutDownload, ServerRestartedMidFileIsJudgedByWhatBecameOfTheFile) {
    int result = 0;
    // A wait of a minute outlasts the restart.
    std::atomic<bool> back{false};
    qvtest::during_sleeps([&back] {
        while (!back) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    qvtest::Capture capture;
    std::thread download([&] { result = download_oneprogram(&p, "Lunch"); });
    const bool caught = wait_for_partial(partial, 32 * 1024);
    slow.restart(0);  // back without its limit: the rest of the file comes at once
    back = true;
    download.join();
    qvtest::during_sleeps({});
    capture.stop();
    ASSERT_TRUE(caught) << capture.out();
    const bool wget110 = GetParam().wget == qvtest::WgetGeneration::Wget110;
    EXPECT_EQ(qvtest::read_file(partial), program.big);
    CutProgram::expect_whole();
    if (wget110) {
        EXPECT_EQ(qvtest::count(capture.out(),
                                "Debug:download_oneprogram() the fetch command was ended by signal 6, run failed\n"),
                  1)
            << capture.out();
        EXPECT_EQ(qvtest::sleeps(), (std::vector<unsigned>{60})) << capture.out();
    } else {
        EXPECT_NE(capture.out().find("Control connection closed."), std::string::npos) << capture.out();
        EXPECT_TRUE(qvtest::sleeps().empty()) << capture.out();
        EXPECT_EQ(result, 4) << capture.out();  // the XML and the folder's three files
    }
    EXPECT_EQ(result, last_summary_count(capture.out()) + 1) << capture.out();
    EXPECT_EQ(capture.out().find("download xml folder FAIL"), std::string::npos);
    expect_no_password(capture);
}

// An older, larger copy of a folder's file in staging: continuing it with
// "-c", vsftpd has Wget log a remainder below zero ("Length: 1000000,
// -1000000 remaining"; 1.10: "-1,000,000 (-100000)") and "saved" the old
// bytes. No run can mend that: each fails with a line naming the file and
// what clears it; after clean_temp the server's file is fetched.
TEST_P(ScheduleDownload, LocalFileLargerThanTheServersIsStaleStaging) {
    put_schedule("");
    server.put("content/Lunch.xml", "<Program/>");
    server.put("content/Lunch/clip.mpg", std::string(1000000, 'n'));
    fs::create_directories(std::string(kStaging) + "/Lunch");
    const std::string staged = std::string(kStaging) + "/Lunch/clip.mpg";
    qvtest::write_file(staged, std::string(2000000, 'o'));
    qvtest::Capture capture;
    auto p = source(1);
    const int result = download_oneprogram(&p, "Lunch");
    capture.stop();
    const std::string line =
        "Debug:download_oneprogram() " + staged +
        " is larger than the server's file: stale staging, clean_temp(\"upgrade/stemp\") clears it\n";
    // Every run fails: vsftpd lets Wget continue past the end and report the
    // remainder below zero; pyftpdlib refuses the transfer ("No such file").
    const bool vsftpd = GetParam().server == qvtest::FtpServerKind::Vsftpd;
    EXPECT_EQ(result, -1) << capture.out();
    EXPECT_EQ(qvtest::count(capture.out(), line), vsftpd ? 5 : 0) << capture.out();
    EXPECT_EQ(qvtest::count(capture.out(), " remaining"), vsftpd ? 5 : 0) << capture.out();
    EXPECT_EQ(qvtest::sleeps(), (std::vector<unsigned>{60, 120, 180, 240, 300}));
    EXPECT_EQ(qvtest::read_file(staged), std::string(2000000, 'o'));
    std::string subdir = "upgrade/stemp";
    EXPECT_EQ(clean_temp(subdir.data()), 0);
    qvtest::reset_sleeps();
    EXPECT_EQ(download_oneprogram(&p, "Lunch"), 2);
    EXPECT_EQ(qvtest::read_file(staged), std::string(1000000, 'n'));
    EXPECT_TRUE(qvtest::sleeps().empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, ScheduleDownload, ::testing::ValuesIn(qvtest::fetch_setups()), qvtest::setup_name);
INSTANTIATE_TEST_SUITE_P(Servers, ScheduleNames,
                         ::testing::ValuesIn(qvtest::fetch_setups({qvtest::FtpServerKind::Pyftpdlib,
                                                                   qvtest::FtpServerKind::Vsftpd,
                                                                   qvtest::FtpServerKind::PureFtpd})),
                         qvtest::setup_name);
INSTANTIATE_TEST_SUITE_P(Servers, CutDownload,
                         ::testing::ValuesIn(qvtest::fetch_setups({qvtest::FtpServerKind::Pyftpdlib,
                                                                   qvtest::FtpServerKind::Vsftpd,
                                                                   qvtest::FtpServerKind::PureFtpd})),
                         qvtest::setup_name);

}  // namespace
