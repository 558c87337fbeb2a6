// Stopping and restarting the player around an update: the platform calls,
// the signals to a real OSD process, the ticker program's command line, the
// three one-second waits, the event lines, and clean_temp.
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/files.h"
#include "support/ftp_server.h"
#include "support/sim_state.h"

namespace {

namespace fs = std::filesystem;

// A child that stands for the OSD process: it records, in order, the signals
// 62 and 47 it receives into a file, and ends on SIGTERM.
class OsdProcess {
public:
    OsdProcess() {
        sigset_t wanted;
        sigemptyset(&wanted);
        sigaddset(&wanted, 62);
        sigaddset(&wanted, 47);
        sigaddset(&wanted, SIGTERM);
        // The signals are blocked before the fork because the child inherits the mask. One that
        // arrives before the child reaches sigwait then stays pending; unblocked, its default
        // action would end the child with nothing recorded.
        sigprocmask(SIG_BLOCK, &wanted, &saved_);
        pid_ = fork();
        if (pid_ == 0) {
            for (;;) {
                int number = 0;
                // _exit leaves without running the exit handlers or flushing the stdio buffers
                // that the fork copied from the test program.
                if (sigwait(&wanted, &number) != 0 || number == SIGTERM) _exit(0);
                FILE* f = std::fopen("/tmp/osd.signals", "a");
                std::fprintf(f, "%d\n", number);
                std::fclose(f);
            }
        }
        // Only the parent gets its old mask back; the child never leaves the loop above and keeps
        // the signals blocked.
        sigprocmask(SIG_SETMASK, &saved_, nullptr);
        // The library finds the process through this file, so it can be written only once the fork
        // has given the number.
        qvtest::write_file("/tmp/osd.pid", std::to_string(pid_) + "\n");
    }
    ~OsdProcess() {
        // The child takes SIGTERM through sigwait and exits. Waiting for it then removes the
        // zombie, which the ticker test would otherwise count as a child left behind.
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    // Waits (bounded) until n signals are recorded; returns them.
    std::string signals(int n) const {
        // The child records a signal some time after the call under test has returned, so the file
        // is polled every millisecond, up to 2000 times. After that the caller gets whatever is
        // there and its comparison fails with that text.
        for (int i = 0; i < 2000; ++i) {
            const std::string text = qvtest::read_file("/tmp/osd.signals");
            if (qvtest::count(text, "\n") >= n) return text;
            usleep(1000);
        }
        return qvtest::read_file("/tmp/osd.signals");
    }

private:
    pid_t pid_ = -1;
    sigset_t saved_{};
};

// Base of the tests that stop or restart the player. The recorded sleeps are cleared before each
// test because the cancel test compares the whole list of waits.
class ProcessControl : public ::testing::Test {
protected:
    void SetUp() override {
        qvtest::set_sim_record();
        qvtest::use_sim_programs();
        qvtest::reset_sleeps();
    }
};

TEST_F(ProcessControl, StopWithoutOsdStillLogsTheUpdate) {
    // An earlier test may have left its process number here, and this test needs none.
    unlink("/tmp/osd.pid");
    EXPECT_EQ(StopPlayerDoUpdate(), 0);
    // Comparing vectors also fixes the order: the player is stopped first and the event is logged
    // after it.
    EXPECT_EQ(qvtest::sim_record_lines(),
              (std::vector<std::string>{"stop-main-player", "event-log 4097 Player is stopped. Go to update."}));
}

TEST_F(ProcessControl, StopSignalsTheOsdProcess) {
    OsdProcess osd;
    EXPECT_EQ(StopPlayerDoUpdate(), 0);
    EXPECT_EQ(osd.signals(1), "62\n");
}

TEST_F(ProcessControl, CancelSignalsStartsTheTickerWaitsAndStartsThePlayer) {
    OsdProcess osd;
    // A result other than 0 shows that the platform's own answer is handed back to the caller.
    qvtest::set_sim_state("start_player_result = 7\n");
    EXPECT_EQ(StartPlayerCancelUpdate(), 7);
    EXPECT_EQ(osd.signals(1), "47\n");
    // Three separate waits of one second are expected; a single wait of three would fail.
    EXPECT_EQ(qvtest::sleeps(), (std::vector<unsigned>{1, 1, 1}));
    // The ticker is started in the background; wait (bounded) for its line.
    std::vector<std::string> lines;
    for (int i = 0; i < 2000 && (lines = qvtest::sim_record_lines()).size() < 2; ++i) usleep(1000);
    // The ticker runs in the background, so its line may come before or after the player's. A
    // multiset ignores the order but still notices a line recorded twice.
    std::multiset<std::string> got(lines.begin(), lines.end());
    EXPECT_EQ(got, (std::multiset<std::string>{"tickerd -no_disp -oscaler gfx -STCid 2 -dram 1", "start-main-player"}));
}

// The ticker is started as the shell starts "tickerd ... &" in a script:
// standard input from /dev/null, SIGINT and SIGQUIT ignored, nothing else
// ignored or blocked whatever the host ignores or blocks, and no child of
// the host left behind.
TEST_F(ProcessControl, TickerStartsAsABackgroundCommandOfTheShell) {
    const char* state = "/tmp/tickerd.state";
    // The ticker inherits this variable through the environment and leaves its report in the named
    // file, which is read further down.
    setenv("QV_SIM_TICKERD_STATE", state, 1);
    // The host's own dispositions and mask, none of which the ticker may inherit.
    struct sigaction ignore {
    }, handler{}, saved_pipe{}, saved_usr1{}, saved_hup{}, saved_realtime{};
    // An ignored signal stays ignored across exec, so SIGPIPE and SIGUSR1 would show up in the
    // ticker unless they are reset before it starts. A caught one, like SIGHUP here, goes back to
    // its default by itself.
    ignore.sa_handler = SIG_IGN;
    handler.sa_handler = [](int) {};
    sigaction(SIGPIPE, &ignore, &saved_pipe);
    sigaction(SIGUSR1, &ignore, &saved_usr1);
    sigaction(SIGHUP, &handler, &saved_hup);
    // Real-time signals too, above the 31 classic ones.
    const int realtime_ignored = SIGRTMIN + 6, realtime_blocked = SIGRTMAX - 1;
    sigaction(realtime_ignored, &ignore, &saved_realtime);
    sigset_t blocked, saved_mask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    sigaddset(&blocked, SIGTERM);
    sigaddset(&blocked, realtime_blocked);
    // The blocked mask also survives fork and exec, so without a reset the ticker would start with
    // these three signals blocked.
    pthread_sigmask(SIG_BLOCK, &blocked, &saved_mask);
    // Standard input a pipe, so that /dev/null cannot come from the host.
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const int saved_stdin = dup(STDIN_FILENO);
    dup2(input[0], STDIN_FILENO);

    const int result = StartPlayerCancelUpdate();

    // Everything is put back before the first check, because a failing ASSERT returns at once and
    // would leave the changed input, mask and dispositions to later tests.
    dup2(saved_stdin, STDIN_FILENO);
    close(saved_stdin);
    close(input[0]);
    close(input[1]);
    pthread_sigmask(SIG_SETMASK, &saved_mask, nullptr);
    sigaction(SIGPIPE, &saved_pipe, nullptr);
    sigaction(SIGUSR1, &saved_usr1, nullptr);
    sigaction(SIGHUP, &saved_hup, nullptr);
    sigaction(realtime_ignored, &saved_realtime, nullptr);
    unsetenv("QV_SIM_TICKERD_STATE");
    EXPECT_EQ(result, 0);
    // No child of ours is left, running or as a zombie.
    errno = 0;
    // With WNOHANG a child still running would give 0 and a zombie its process number; -1 with
    // ECHILD is the answer only when there is no child at all.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
    std::string text;
    // The ticker writes its report on its own time, so the file is polled for up to about five
    // seconds until it has content.
    for (int i = 0; i < 5000 && (text = qvtest::read_file(state)).empty(); ++i) usleep(1000);
    // In these masks signal n is bit n - 1: SIGINT (2) gives 0x2 and SIGQUIT (3) gives 0x4, so the
    // expected value is 0x6. The comparison is exact, so any further ignored signal fails it.
    const unsigned long long int_and_quit = (1ull << (SIGINT - 1)) | (1ull << (SIGQUIT - 1));
    char ignored[32] = {}, blocked_mask[32] = {};
    ASSERT_NE(text.find("stdin /dev/null\n"), std::string::npos) << text;
    const std::size_t ign = text.find("SigIgn:"), blk = text.find("SigBlk:");
    ASSERT_NE(ign, std::string::npos) << text;
    ASSERT_NE(blk, std::string::npos) << text;
    ASSERT_EQ(std::sscanf(text.c_str() + ign, "SigIgn: %31s", ignored), 1);
    ASSERT_EQ(std::sscanf(text.c_str() + blk, "SigBlk: %31s", blocked_mask), 1);
    EXPECT_EQ(std::strtoull(ignored, nullptr, 16), int_and_quit) << text;
    EXPECT_EQ(std::strtoull(blocked_mask, nullptr, 16), 0ull) << text;
}

TEST_F(ProcessControl, NoProcessNumberSendsNoSignal) {
    // Signal number aside, kill with process 0 reaches the caller's whole process group, which
    // includes this test program. Neither 0 nor text without a number may therefore lead to a
    // kill.
    qvtest::write_file("/tmp/osd.pid", "0\n");
    EXPECT_EQ(StopPlayerDoUpdate(), 0);
    qvtest::write_file("/tmp/osd.pid", "garbage\n");
    EXPECT_EQ(StartPlayerCancelUpdate(), 0);  // still alive: no kill(0 or -1, ...)
}

TEST(IsProcExist, OwnAndMissingProcess) {
    EXPECT_EQ(IsProcExist(getpid()), 1);
    pid_t gone = fork();
    if (gone == 0) _exit(0);
    // Until it is waited for, an ended child still exists as a zombie. Only after this does its
    // number stand for no process.
    waitpid(gone, nullptr, 0);
    EXPECT_EQ(IsProcExist(gone), 0);
    // To kill, a negative number means a process group, so it must not be taken for a process.
    EXPECT_EQ(IsProcExist(-5), 0);
}

TEST(EventLine, LongLinesAreRefusedNotCut) {
    qvtest::set_sim_record();
    // 511 characters is the longest line accepted and 512 the first refused. Both calls return 0,
    // so the refusal shows only in the record and in the printed message.
    std::string fits(511, 'x'), too_long(512, 'y');
    qvtest::Capture capture;
    EXPECT_EQ(log_write(fits.data(), 12), 0);
    EXPECT_EQ(diffupgrade_log_write(too_long.data()), 0);
    std::string line = "back\\slash";
    EXPECT_EQ(diffupgrade_log_write(line.data()), 0);
    capture.stop();
    // The refused line is missing altogether, not shortened. The single backslash of the third
    // line appears doubled in the record.
    EXPECT_EQ(qvtest::sim_record_lines(),
              (std::vector<std::string>{"event-log 12 " + fits, "event-log 4097 back\\\\slash"}));
    EXPECT_NE(capture.out().find("Debug:log_write() refused: event line longer than 511 characters"),
              std::string::npos);
}

// Lists everything below root by relative path. The iterator does not enter linked directories by
// default, so a link counts as one entry.
std::set<std::string> entries_under(const std::string& root) {
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out.insert(fs::relative(it->path(), root).string());
    return out;
}

TEST(CleanTemp, RemovesAllButDotEntriesAndNeverFollowsALink) {
    // The name holds a space, a semicolon, a command substitution and both quotes. If it reached a
    // shell unquoted, it would be split up or would create the file x in the working directory,
    // which is checked below.
    const std::string dir = "/mnt/system/upgrade/st emp;$(touch x)'\"";
    fs::create_directories(dir + "/sub/deeper");
    fs::create_directories("/tmp/outside");
    qvtest::write_file("/tmp/outside/keep.txt", "keep");
    qvtest::write_file(dir + "/file.bin", "1");
    qvtest::write_file(dir + "/.hidden", "2");
    qvtest::write_file(dir + "/sub/a.jpg", "3");
    qvtest::write_file(dir + "/sub/deeper/b.jpg", "4");
    qvtest::write_file(dir + "/name with ; and $(x) `y`", "5");
    // Links at the top and one level down both lead to a folder outside. They must go, while
    // keep.txt behind them must stay.
    fs::create_directory_symlink("/tmp/outside", dir + "/link");
    fs::create_directory_symlink("/tmp/outside", dir + "/sub/inner-link");
    fs::create_directories(dir + "/.dotdir");
    qvtest::write_file(dir + "/.dotdir/kept", "6");
    std::string sub = "upgrade/st emp;$(touch x)'\"";
    const char* cwd_marker = "x";
    unlink(cwd_marker);
    // The argument is relative to the system path, here /mnt/system, while dir above is the full
    // name of the same folder.
    EXPECT_EQ(clean_temp(sub.data()), 0);
    EXPECT_EQ(entries_under(dir), (std::set<std::string>{".hidden", ".dotdir", ".dotdir/kept"}));
    EXPECT_EQ(qvtest::read_file("/tmp/outside/keep.txt"), "keep");
    EXPECT_FALSE(fs::exists(cwd_marker));
    std::string missing = "upgrade/none";
    EXPECT_EQ(clean_temp(missing.data()), 0);
    EXPECT_EQ(clean_temp(nullptr), 0);
}

TEST(CleanTemp, WithoutTheSystemPathItSaysSoAndRemovesNothing) {
    fs::create_directories("/mnt/system/upgrade/stemp");
    qvtest::write_file("/mnt/system/upgrade/stemp/kept", "kept");
    const char* root = std::getenv("QV_SYSTEM_PATH");
    // The value is copied because unsetenv may make the pointer from getenv invalid.
    const std::string saved = root != nullptr ? root : "";
    unsetenv("QV_SYSTEM_PATH");
    std::string sub = "upgrade/stemp";
    qvtest::Capture capture;
    EXPECT_EQ(clean_temp(sub.data()), 0);
    capture.stop();
    // Restored before the checks, so later tests find the path again whatever the outcome.
    setenv("QV_SYSTEM_PATH", saved.c_str(), 1);
    EXPECT_EQ(capture.out(), "Debug:clean_temp() refused: QV_SYSTEM_PATH is not set\n");
    EXPECT_EQ(qvtest::read_file("/mnt/system/upgrade/stemp/kept"), "kept");
}

}  // namespace
