// The resume file, the resume flag and the background thread: the round trip
// and the file's mode, what the reader refuses, the guard against a second
// thread, a complete resume in a second process signalling a real manager
// process, and an incomplete one.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/vexocom.h"
#include "qvagent.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/fetch_recorder.h"
#include "support/files.h"
#include "support/ftp_server.h"
#include "support/processes.h"
#include "support/wget_generation.h"

namespace {

namespace fs = std::filesystem;
const char kStaging[] = "/mnt/system/upgrade/stemp";
// The resume file lies inside the staging directory, so removing that directory, or mounting over
// it, takes the file out of reach as well.
const char kInfo[] = "/mnt/system/upgrade/stemp/info.txt";
// On Linux this number lies in the real-time range and has no name of its own, so the signal calls
// take it as a plain number.
constexpr int kManagerSignal = 40;

// The array is taken by reference so that N is the field's real size; a plain pointer would not
// compile here.
template <std::size_t N>
void set(char (&field)[N], const std::string& value) {
    // Strictly less, to leave room for the terminating zero: a field of 64 takes at most 63
    // characters. A failed ASSERT returns from this helper only, so the caller goes on with the
    // field unchanged.
    ASSERT_LT(value.size(), N);
    // Clearing the whole field supplies the terminator and removes what a longer earlier value
    // left behind it.
    std::memset(field, 0, N);
    std::memcpy(field, value.data(), value.size());
}

// Builds the parameter block the tests start from. The address is filled with a marker because the
// resume file has lines for the name, path, user, password and mode, but none for the address.
RVN_Download_Schedule_Param record(const std::string& path = "host/sched", int mode = 0) {
    RVN_Download_Schedule_Param p{};
    set(p.name, "week1");
    set(p.ftpAddr, "not stored");
    set(p.ftpPath, path);
    set(p.ftpUser, qvtest::kFtpUser);
    set(p.ftpPwd, qvtest::kFtpPassword);
    p.ftpMode = mode;
    return p;
}

// Opens, reads and releases the area on every call, so it can be polled through wait_until while a
// resume thread changes the byte.
int resume_flag() {
    int handle = 0;
    unsigned char flag = 0;
    VexoCom_ShmInit(QV_SHM_STATUS_KEY, QV_SHM_STATUS_SIZE, &handle);
    VexoCom_ShmGetData(&flag, 1, QV_SHM_RESUME_FLAG, &handle);
    VexoCom_ShmRelease(1, &handle);
    return flag;
}

// Lets a test start from a value the code under test would not leave there, such as 5 or 2, so
// that a change, or the lack of one, can be seen.
void set_resume_flag(unsigned char flag) {
    int handle = 0;
    VexoCom_ShmInit(QV_SHM_STATUS_KEY, QV_SHM_STATUS_SIZE, &handle);
    VexoCom_ShmPutData(&flag, 1, QV_SHM_RESUME_FLAG, &handle);
    VexoCom_ShmRelease(1, &handle);
}

// This process plays the manager: its number in the PID file, signal 40 kept
// pending (blocked in every thread started from now on) for wait_for_manager_signal.
void become_manager() {
    sigset_t set_40;
    sigemptyset(&set_40);
    sigaddset(&set_40, kManagerSignal);
    // Has to come before any thread is started. A signal sent to a process goes to any thread that
    // does not block it, and the default action of signal 40 ends the process. New threads and
    // forked children inherit this mask.
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &set_40, nullptr), 0);
    // Written after the signal is blocked, so nobody can learn the number and send the signal too
    // early.
    qvtest::write_file("/tmp/zaDidurud.pid", std::to_string(getpid()) + "\n");
}

bool wait_for_manager_signal() {
    sigset_t set_40;
    sigemptyset(&set_40);
    sigaddset(&set_40, kManagerSignal);
    const timespec limit{30, 0};
    // Takes a signal that is already pending as well as one still to come, so it does not matter
    // whether the resume finishes before this call. After thirty seconds without one it returns -1
    // and the result is false.
    return sigtimedwait(&set_40, nullptr, &limit) == kManagerSignal;
}

template <class Done>
bool wait_until(Done done) {
    // Polls every five milliseconds for up to thirty seconds. The steady clock is used so that a
    // change of the system time neither shortens nor stretches the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Provides the staging directory in which the tests put the resume file and a partly fetched
// schedule. A typical test writes the record with WriteInfoFile, starts a resume with
// CheckRedownload, and then waits for the manager's signal or the shared flag before it looks at
// the files, because the work goes on in another thread.
class Resume : public ::testing::Test {
protected:
    void SetUp() override { fs::create_directories(kStaging); }
};

TEST_F(Resume, RoundTripKeepsEveryFieldAndTheFileIsTheOwnersOnly) {
    // An older file readable by all is replaced by one for the owner only.
    qvtest::write_file(kInfo, "old");
    // Sets the old mode explicitly, whatever the umask made of it. The 0600 checked below
    // therefore cannot be left over from the old file.
    chmod(kInfo, 0644);
    auto written = record("host/sched", 0);
    qvtest::Capture capture;
    ASSERT_EQ(WriteInfoFile(&written), 1);
    EXPECT_EQ(qvtest::read_file(kInfo),
              std::string("1=week1\n2=host/sched\n3=player\n4=") + qvtest::kFtpPassword + "\n5=0\n");
    struct stat st {};
    ASSERT_EQ(stat(kInfo, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // One entry is the resume file itself; a temporary file left behind would make it two.
    EXPECT_EQ(std::distance(fs::directory_iterator(kStaging), fs::directory_iterator{}), 1)
        << "a file was left beside " << kInfo;

    // The address is filled in by the caller beforehand. The file does not carry it, so
    // ReadInfoFile has to leave it as it is while it fills the other fields.
    RVN_Download_Schedule_Param read{};
    set(read.ftpAddr, "caller's own");
    ASSERT_EQ(ReadInfoFile(&read), 1);
    capture.stop();
    EXPECT_STREQ(read.name, "week1");
    EXPECT_STREQ(read.ftpPath, "host/sched");
    EXPECT_STREQ(read.ftpUser, "player");
    // Blanks, quotes, backslash and semicolon survive: the value is the rest of its line.
    EXPECT_STREQ(read.ftpPwd, qvtest::kFtpPassword);
    EXPECT_EQ(read.ftpMode, 0);
    EXPECT_STREQ(read.ftpAddr, "caller's own");
    EXPECT_EQ(capture.out().find("s3cr"), std::string::npos);
}

struct ReadCase {
    std::string name;
    std::string file;  // qvtest::kNoLog: no file
    int result;
    std::string line;  // on the console, when not empty
};

// GoogleTest finds this by argument lookup and prints the case's name in its messages in place of
// the contents of the struct.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ResumeFileRead : public Resume, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ResumeFileRead, AllFiveFieldsOrNone) {
    const ReadCase& c = GetParam();
    if (c.file != qvtest::kNoLog) qvtest::write_file(kInfo, c.file);
    // The path and the mode 9 differ from what the case files hold, so a field overwritten before
    // a later line is refused would show.
    RVN_Download_Schedule_Param read = record("untouched", 9);
    const RVN_Download_Schedule_Param before = read;
    qvtest::Capture capture;
    EXPECT_EQ(ReadInfoFile(&read), c.result);
    capture.stop();
    if (c.result != 1) {
        // Compares the whole struct, which covers a refusal at the fifth line after four good
        // ones: those four must not reach the caller.
        EXPECT_EQ(std::memcmp(&read, &before, sizeof read), 0);
    }
    if (!c.line.empty()) {
        EXPECT_NE(capture.out().find(c.line), std::string::npos) << capture.out();
    }
}

// The first four lines of a valid file; the cases add a fifth of their own, or leave it out.
const std::string kGood = "1=n\n2=h/p\n3=u\n4=p w\n";

// The length cases sit at the limits: 64 characters are one too many for the name, 255 still fit
// the path, and 600 exceed the limit on a line. The mode may be negative, as with -3, but
// 99999999999 is beyond a 32-bit int, whose largest value is 2147483647. The names may hold only
// letters, digits and underscores, because GoogleTest builds the test names from them.
INSTANTIATE_TEST_SUITE_P(
    Files, ResumeFileRead,
    ::testing::Values(ReadCase{"good", kGood + "5=1\n", 1, ""}, ReadCase{"no_final_line_feed", kGood + "5=-3", 1, ""},
                      ReadCase{"missing", qvtest::kNoLog, -1, ""},
                      ReadCase{"letters_in_mode", kGood + "5=abc\n", -1, ""},
                      ReadCase{"mode_with_trailing_letters", kGood + "5=1x\n", -1, ""},
                      ReadCase{"mode_overflows", kGood + "5=99999999999\n", -1, ""},
                      ReadCase{"fifth_line_missing", kGood, -1, ""},
                      ReadCase{"lines_out_of_order", "2=h/p\n1=n\n3=u\n4=p\n5=1\n", -1, ""},
                      ReadCase{"empty_value", "1=\n2=h/p\n3=u\n4=p\n5=1\n", -1, ""},
                      ReadCase{"name_longer_than_its_field", "1=" + std::string(64, 'n') + "\n2=h\n3=u\n4=p\n5=1\n", -1,
                               "Debug:ReadInfoFile() refused: line 1 holds more than 63 characters"},
                      ReadCase{"path_fits_its_field", "1=n\n2=" + std::string(255, 'h') + "\n3=u\n4=p\n5=1\n", 1, ""},
                      ReadCase{"line_longer_than_511", "1=n\n2=" + std::string(600, 'h') + "\n3=u\n4=p\n5=1\n", -1,
                               "Debug:ReadInfoFile() refused: line 2 is longer than 511 characters"}),
    [](const ::testing::TestParamInfo<ReadCase>& param_info) { return param_info.param.name; });

TEST_F(Resume, WriteRefusesWhatCouldNotBeReadBack) {
    qvtest::Capture capture;
    // The password set below holds a line feed. Stored as it is, it would give the lines "4=two"
    // and "5=1", and a reader would take the mode from the password.
    auto p = record();
    set(p.ftpPwd, "two\n5=1");
    EXPECT_EQ(WriteInfoFile(&p), 0);
    auto q = record();
    // Fills the field to its last byte, so it holds no terminating zero and is not a valid string.
    std::memset(q.ftpUser, 'u', sizeof q.ftpUser);
    EXPECT_EQ(WriteInfoFile(&q), 0);
    EXPECT_EQ(WriteInfoFile(nullptr), 0);
    EXPECT_FALSE(fs::exists(kInfo));
    // Done only after the check that no file was written; with the directory gone, that check
    // would pass whatever had happened.
    fs::remove_all(kStaging);
    auto r = record();
    EXPECT_EQ(WriteInfoFile(&r), 0);  // no staging directory
    capture.stop();
    EXPECT_NE(capture.out().find("Debug:WriteInfoFile() refused: a value holds a line feed"), std::string::npos);
}

TEST_F(Resume, ReadOnlyStagingDirectoryWritesNothingAndKeepsTheOldFile) {
    // A mount of its own is used because a read-only file system also stops root, whom permission
    // bits would not. The test therefore needs the right to mount.
    ASSERT_EQ(mount("qv-stemp", kStaging, "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    ASSERT_TRUE(qvtest::write_file(kInfo, "old"));
    // The old file has to be written before this step, since nothing can be created afterwards.
    ASSERT_EQ(mount(nullptr, kStaging, nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    auto p = record();
    EXPECT_EQ(WriteInfoFile(&p), 0);
    EXPECT_EQ(qvtest::read_file(kInfo), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(kStaging), fs::directory_iterator{}), 1)
        << "a file was left beside " << kInfo;
    // Uncovers the ordinary directory again, so the read-only mount does not stay on the staging
    // path.
    umount(kStaging);
}

TEST_F(Resume, IsFileExist) {
    // A directory counts as existing, not just a regular file. The paths are held in strings so
    // that data() gives a writable pointer.
    std::string dir = kStaging, missing = "/tmp/none";
    EXPECT_EQ(is_file_exist(dir.data()), 1);
    EXPECT_EQ(is_file_exist(missing.data()), -1);
    EXPECT_EQ(is_file_exist(nullptr), -1);
}

TEST_F(Resume, NoResumeFileStartsNothing) {
    qvtest::FetchRecorder recorder({qvtest::fetch_log(1)});
    // Five is neither of the values a resume leaves, so both setting and clearing the flag would
    // be noticed.
    set_resume_flag(5);
    EXPECT_EQ(CheckRedownload(), -1);
    EXPECT_EQ(resume_flag(), 5);
    EXPECT_TRUE(recorder.runs().empty());
}

TEST_F(Resume, FlagAtOneStartsNoThread) {
    qvtest::FetchRecorder recorder({qvtest::fetch_log(1)});
    auto p = record();
    ASSERT_EQ(WriteInfoFile(&p), 1);
    set_resume_flag(1);
    EXPECT_EQ(CheckRedownload(), 1);
    EXPECT_EQ(CheckRedownload(), 1);
    // A thread started by mistake gets a moment to reach its fetch; without the pause the list
    // could be empty merely because it was read too soon.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(recorder.runs().empty());
    EXPECT_TRUE(fs::exists(kInfo));
}

// A second CheckRedownload while the first thread still fetches the schedule
// (the shared flag not yet set) starts no second thread.
TEST_F(Resume, SecondCheckBeforeTheFlagStartsNoSecondThread) {
    qvtest::FetchRecorder recorder({}, true);
    // The schedule names no program, so the resume has a single fetch to make. That is why one run
    // is expected in the end.
    qvtest::write_file(std::string(kStaging) + "/week1.she", "<Schedule/>");
    auto p = record();
    ASSERT_EQ(WriteInfoFile(&p), 1);
    become_manager();
    qvtest::Capture capture;
    // Set before the check, so that the first fetch stands still until release and the thread
    // stays between its start and the setting of the flag.
    recorder.hold();
    ASSERT_EQ(CheckRedownload(), 0);
    ASSERT_TRUE(wait_until([&] { return recorder.runs().size() == 1; }));
    EXPECT_EQ(resume_flag(), 0);
    // The shared byte is still 0 here, so it cannot be what turns this call away: the process
    // itself has to remember that a thread is under way.
    EXPECT_EQ(CheckRedownload(), 1);
    recorder.release();
    // The file and flag are checked right after the signal without further waiting, so the resume
    // has to finish with both before it signals.
    EXPECT_TRUE(wait_for_manager_signal());
    capture.stop();
    EXPECT_EQ(recorder.runs().size(), 1u);
    EXPECT_EQ(resume_flag(), 1);  // left at 1 after a complete resume
    EXPECT_FALSE(fs::exists(kInfo));
    // The flag is still 1, yet the answer is -1 and not 1: without a resume file the flag makes no
    // difference.
    EXPECT_EQ(CheckRedownload(), -1);
}

// Several host threads calling CheckRedownload at the same instant start one
// resume thread between them: one call starts it, every other counts it as
// under way.
TEST_F(Resume, ChecksFromSeveralThreadsAtOnceStartOneThread) {
    qvtest::FetchRecorder recorder({}, true);
    qvtest::write_file(std::string(kStaging) + "/week1.she", "<Schedule/>");
    auto p = record();
    ASSERT_EQ(WriteInfoFile(&p), 1);
    become_manager();
    qvtest::Capture capture;
    // The held fetch also keeps the resume file in place until all eight calls have returned. If
    // the resume could finish sooner, a late caller would find no file and get -1.
    recorder.hold();
    constexpr int kCallers = 8;
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    // CheckRedownload is expected to give 0 or 1 here, so -2 marks a caller that stored no result.
    // Each thread writes an element of its own, so no lock is needed.
    std::vector<int> results(kCallers, -2);
    std::vector<std::thread> callers;
    for (int i = 0; i < kCallers; ++i) {
        // The index is captured by value because the loop goes on changing it; the rest is shared
        // by reference.
        callers.emplace_back([&, i] {
            ++ready;
            // The callers spin here until all of them have reported ready, so their calls start as
            // close together as possible.
            while (!go) {
            }
            results[i] = CheckRedownload();
        });
    }
    while (ready < kCallers) {
    }
    go = true;
    for (std::thread& t : callers) t.join();
    EXPECT_EQ(std::count(results.begin(), results.end(), 0), 1);
    EXPECT_EQ(std::count(results.begin(), results.end(), 1), kCallers - 1);
    recorder.release();
    EXPECT_TRUE(wait_for_manager_signal());
    capture.stop();
    EXPECT_EQ(recorder.runs().size(), 1u);
    EXPECT_EQ(qvtest::count(capture.out(), "Send Message to zaDidurud!\n"), 1);
    EXPECT_FALSE(fs::exists(kInfo));
}

TEST_F(Resume, IncompleteResumeClearsTheFlagAndKeepsTheFile) {
    qvtest::FetchRecorder recorder({}, true);
    qvtest::write_file(std::string(kStaging) + "/week1.she", "<Schedule><broken></Schedule>");
    auto p = record();
    ASSERT_EQ(WriteInfoFile(&p), 1);
    // Starts at 2 so that the 0 awaited below must have been written by the resume. The schedule
    // above is not well formed, as its inner element is never closed, and that is what makes the
    // resume incomplete.
    set_resume_flag(2);
    qvtest::Capture capture;
    ASSERT_EQ(CheckRedownload(), 0);
    EXPECT_TRUE(wait_until([] { return resume_flag() == 0; }));
    capture.stop();
    EXPECT_TRUE(fs::exists(kInfo));
    EXPECT_EQ(recorder.runs().size(), 1u);
}

// Resumes against each real FTP server, pyftpdlib and vsftpd, with both
// generations of Wget.
class ResumeFromServer : public Resume, public ::testing::WithParamInterface<qvtest::FetchSetup> {
protected:
    void SetUp() override {
        QV_USE_WGET_OR_SKIP(GetParam().wget);
        // This override replaces the base version, so the staging directory is created only if it
        // is called here.
        Resume::SetUp();
    }
};

// A download interrupted in one process (the host recorded it and was gone
// during the schedule's transfer, leaving part of the file) is resumed by
// CheckRedownload in another, against the real FTP server: the schedule is
// continued ("-c"), its program fetched, and the manager, a real process,
// gets signal 40.
TEST_P(ResumeFromServer, InterruptedDownloadResumedInASecondProcess) {
    qvtest::use_sim_programs();
    qvtest::FtpServer server(GetParam().server, "/tmp/ftproot");
    const std::string schedule = "<Schedule><Program name=\"Evening\" nFile=\"2\"/></Schedule>";
    server.put("content/week1.she", schedule);
    server.put("content/Evening.xml", "<Program/>");
    server.put("content/Evening/close.jpg", "close");
    // Lies in a subfolder on the server, but is expected directly under Evening in staging: the
    // fetch flattens the folder.
    server.put("content/Evening/sub/logo.png", "logo");
    auto p = record(server.address() + "/content", 1);
    become_manager();
    qvtest::Capture capture;
    // Text still buffered would be copied into the child and written twice.
    std::fflush(nullptr);
    const pid_t first = fork();
    if (first == 0) {
        // Leaves the first 20 bytes, "<Schedule><Program n", as the part of the transfer that had
        // arrived. The child reports by its exit status, since a check failing there would not be
        // seen by this process.
        const bool ok =
            WriteInfoFile(&p) == 1 && qvtest::write_file(std::string(kStaging) + "/week1.she", schedule.substr(0, 20));
        // _exit does not flush the standard streams, and it is used so that the child runs none of
        // the test program's own closing steps.
        std::fflush(nullptr);
        _exit(ok ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(first, &status, 0), first);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(fs::exists(kInfo));
    ASSERT_FALSE(fs::exists(std::string(kStaging) + "/Evening.xml"));

    const pid_t second = fork();
    if (second == 0) {
        const int started = CheckRedownload();
        // Stay until the thread has finished with the file (or give up).
        const bool gone = started == 0 && wait_until([] { return !fs::exists(kInfo); });
        // The file is removed before the signal is sent and the last lines are printed. Since
        // _exit ends the thread as well, the process stays a little longer.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::fflush(nullptr);
        _exit(gone ? 0 : 1);
    }
    EXPECT_TRUE(wait_for_manager_signal());
    ASSERT_EQ(waitpid(second, &status, 0), second);
    capture.stop();
    EXPECT_EQ(status, 0) << capture.out();
    EXPECT_EQ(qvtest::read_file(std::string(kStaging) + "/week1.she"), schedule);
    EXPECT_EQ(qvtest::read_file(std::string(kStaging) + "/Evening/logo.png"), "logo");
    EXPECT_TRUE(fs::exists(std::string(kStaging) + "/Evening.xml"));
    EXPECT_NE(capture.out().find("=====================download complete!===================\n"
                                 "=====================rcvPID : " +
                                 std::to_string(getpid()) +
                                 "========================\nSend Message to zaDidurud!\n"
                                 "=====================END=================\n"),
              std::string::npos)
        << capture.out();
    EXPECT_EQ(resume_flag(), 1);
    EXPECT_EQ(CheckRedownload(), -1);
    EXPECT_EQ(capture.out().find("s3cr"), std::string::npos);
    EXPECT_EQ(capture.err().find("s3cr"), std::string::npos);
}

// The usual resume: the schedule and the program's XML were fetched whole
// before the interruption, the folder only halfway. Wget fetches nothing new
// for the two whole files and writes no summary for them; they still count
// as fetched at once, the folder is continued, and the resume completes
// without a single retry wait.
TEST_P(ResumeFromServer, WholeScheduleAndXmlWithAFolderCutHalfwayComplete) {
    qvtest::use_sim_programs();
    qvtest::reset_sleeps();
    qvtest::FtpServer server(GetParam().server, "/tmp/ftproot");
    const std::string schedule = "<Schedule><Program name=\"Evening\" nFile=\"3\"/></Schedule>";
    std::string clip;
    for (int i = 0; clip.size() < 300000; ++i) clip += static_cast<char>((i * 131) % 256);
    const std::map<std::string, std::string> folder = {{"clip.mpg", clip},
                                                       {"close.jpg", "close"},
                                                       {"logo.png", "logo"}};
    server.put("content/week1.she", schedule);
    server.put("content/Evening.xml", "<Program/>");
    server.put("content/Evening/clip.mpg", clip);
    server.put("content/Evening/close.jpg", "close");
    server.put("content/Evening/sub/logo.png", "logo");
    qvtest::write_file(std::string(kStaging) + "/week1.she", schedule);
    qvtest::write_file(std::string(kStaging) + "/Evening.xml", "<Program/>");
    fs::create_directories(std::string(kStaging) + "/Evening");
    // Half of 300000 bytes is 150000, so the server should be asked to restart at that offset.
    qvtest::write_file(std::string(kStaging) + "/Evening/clip.mpg", clip.substr(0, clip.size() / 2));
    auto p = record(server.address() + "/content", 1);
    ASSERT_EQ(WriteInfoFile(&p), 1);
    // A flag of 1 would stop the resume from starting, and the 1 checked afterwards must come from
    // the resume itself.
    set_resume_flag(0);
    become_manager();
    qvtest::Capture capture;
    ASSERT_EQ(CheckRedownload(), 0);
    EXPECT_TRUE(wait_for_manager_signal());
    capture.stop();
    EXPECT_FALSE(fs::exists(kInfo));
    EXPECT_EQ(resume_flag(), 1);
    EXPECT_TRUE(qvtest::sleeps().empty()) << capture.out();
    EXPECT_EQ(qvtest::read_file(std::string(kStaging) + "/week1.she"), schedule);
    for (const auto& [name, content] : folder) {
        EXPECT_EQ(qvtest::read_file(std::string(kStaging) + "/Evening/" + name), content) << name;
    }
    // Wget's word for the two whole files, and the folder's file continued from its half.
    EXPECT_EQ(qvtest::count(capture.out(), ", 0 remaining"), 2) << capture.out();
    EXPECT_NE(capture.out().find("REST " + std::to_string(clip.size() / 2)), std::string::npos) << capture.out();
    EXPECT_NE(capture.out().find("downloading Evening finished --- 4 files\nnTotalCount : 4\n"), std::string::npos);
    EXPECT_NE(capture.out().find("=====================download complete!===================\n"), std::string::npos);
    EXPECT_EQ(capture.out().find("s3cr"), std::string::npos);
}

// The orphan case runs on pure-ftpd too.
class OrphanResume : public ResumeFromServer {};

// The host killed (SIGKILL) in the middle of a program's file: its fetch
// command dies with it, so nothing goes on writing into staging, and the
// next process's resume continues the file into the server's bytes.
TEST_P(OrphanResume, HostKilledMidFileLeavesNoFetchCommandAndTheResumeIsWhole) {
    qvtest::use_sim_programs();
    qvtest::reset_sleeps();
    // Sent slowly: pyftpdlib lets some two seconds' worth go at once.
    qvtest::FtpServer server(GetParam().server, "/tmp/ftproot", qvtest::FtpServerOptions{"", 1024 * 1024});
    const std::string schedule = "<Schedule><Program name=\"Evening\" nFile=\"2\"/></Schedule>";
    std::string big;
    // The bytes repeat every 251 positions, a prime, so a piece written at an offset wrong by a
    // power of two would not match.
    for (unsigned long i = 0; big.size() < 3000000; ++i) big += static_cast<char>((i * 7919) % 251);
    server.put("content/week1.she", schedule);
    server.put("content/Evening.xml", "<Program/>");
    server.put("content/Evening/big.mpg", big);
    server.put("content/Evening/logo.png", "logo");
    auto p = record(server.address() + "/content", 1);
    const std::string partial = std::string(kStaging) + "/Evening/big.mpg";
    qvtest::Capture capture;
    std::fflush(nullptr);
    const pid_t host = fork();
    if (host == 0) {
        // Each step runs only if the one before it succeeded, so the resume file is in place
        // before the first transfer starts.
        if (WriteInfoFile(&p) == 1 && download_schedulefile(&p) == 1) download_programs(&p);
        std::fflush(nullptr);
        _exit(0);
    }
    std::error_code ec;
    // The error_code forms are used because the file may not exist yet, and the throwing forms
    // would end the test. At 32 KiB of 3000000 bytes the transfer is well under way but far from
    // done.
    const bool caught = wait_until([&] { return fs::exists(partial, ec) && fs::file_size(partial, ec) >= 32 * 1024; });
    kill(host, SIGKILL);
    int status = 0;
    // Reaps the host, so from here on it is certainly gone and whatever still writes would be a
    // process it left behind.
    waitpid(host, &status, 0);
    const std::vector<pid_t> left_running = qvtest::fetch_commands_left_after(10);
    const std::uintmax_t left = fs::file_size(partial, ec);
    // Two sizes taken 300 milliseconds apart would differ if something were still writing to the
    // file.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::uintmax_t later = fs::file_size(partial, ec);
    set_resume_flag(0);
    become_manager();
    const int started = CheckRedownload();
    const bool signalled = started == 0 && wait_for_manager_signal();
    capture.stop();
    // The assertion that can return early stands after the host has been reaped and the output
    // restored, so it leaves no child running.
    ASSERT_TRUE(caught) << capture.out();
    EXPECT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(left_running.empty()) << capture.out();
    EXPECT_EQ(later, left) << "written after the host was gone";
    EXPECT_LT(left, big.size());
    EXPECT_EQ(started, 0);
    EXPECT_TRUE(signalled) << capture.out();
    EXPECT_EQ(qvtest::read_file(partial), big) << capture.out();
    EXPECT_EQ(qvtest::read_file(std::string(kStaging) + "/Evening/logo.png"), "logo");
    EXPECT_FALSE(fs::exists(kInfo));
    // The offset has to be the exact size the killed transfer left, which shows that the file was
    // continued and not fetched again.
    EXPECT_NE(capture.out().find("REST " + std::to_string(left)), std::string::npos) << capture.out();
    EXPECT_NE(capture.out().find("=====================download complete!===================\n"), std::string::npos);
    EXPECT_TRUE(qvtest::sleeps().empty()) << capture.out();
    EXPECT_TRUE(qvtest::fetch_commands_running().empty());
}

INSTANTIATE_TEST_SUITE_P(Servers, ResumeFromServer, ::testing::ValuesIn(qvtest::fetch_setups()), qvtest::setup_name);
INSTANTIATE_TEST_SUITE_P(Servers, OrphanResume,
                         ::testing::ValuesIn(qvtest::fetch_setups({qvtest::FtpServerKind::Pyftpdlib,
                                                                   qvtest::FtpServerKind::Vsftpd,
                                                                   qvtest::FtpServerKind::PureFtpd})),
                         qvtest::setup_name);

TEST_F(Resume, NoManagerProcessNumberSendsNoSignal) {
    qvtest::FetchRecorder recorder({}, true);
    qvtest::write_file(std::string(kStaging) + "/week1.she", "<Schedule/>");
    qvtest::write_file("/tmp/zaDidurud.pid", "-1\n");  // never kill(-1, ...)
    auto p = record();
    ASSERT_EQ(WriteInfoFile(&p), 1);
    qvtest::Capture capture;
    // Run on this thread: the body returns rather than ending the caller's thread.
    EXPECT_EQ(redownload_thread(nullptr), nullptr);
    capture.stop();
    // The -1 in the PID file is reported as 0: a number that does not name a single process is
    // treated as no manager at all.
    EXPECT_NE(capture.out().find("=====================rcvPID : 0========================\n"
                                 "Send Message to zaDidurud fail!\n"),
              std::string::npos)
        << capture.out();
    // The resume file goes even though nobody was signalled, so a missing manager does not make
    // the finished download count as incomplete.
    EXPECT_FALSE(fs::exists(kInfo));
}

}  // namespace
