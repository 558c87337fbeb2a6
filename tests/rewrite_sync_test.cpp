// The files that the library rewrites in place (an event log by tagging, the
// upload state record, the resume file) reach the device before they take the
// old file's place: the new file is synced, then renamed over the old one.
// When the sync fails, as on a failing device, the old file stays, nothing is
// left beside it and the call says so.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/files.h"
#include "support/hb_server.h"
#include "support/sim_state.h"
#include "support/sync_faults.h"
#include "support/text.h"

namespace {

namespace fs = std::filesystem;

using qvtest::text;

// A file that the library rewrites, the operation that rewrites it, and what
// that operation gives when the rewrite fails.
struct Rewrite {
    const char* name;
    std::string path;
    std::string old_text;
    std::function<std::string()> run;  // the operation; its result as text
    std::string done;                  // its result when the file was rewritten
    std::string failed;                // its result when it was not
    std::string failed_line;           // the line that says so
};

std::set<std::string> entries(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(directory)) names.insert(e.path().filename().string());
    return names;
}

struct RewriteSyncTest : ::testing::Test {
    qvtest::HbServer server;
    RVN_Download_Schedule_Param schedule{};

    void SetUp() override {
        qvtest::reset_sleeps();
        qvtest::set_sim_state("device_name = P1\neeprom.71 = 5\n");
        GetInfoFunInit(text(server.address().c_str()));
        setenv("QV_SYSTEM_PATH", "/mnt/system", 1);
        for (const char* d : {"/mnt/system/config", "/mnt/system/upgrade/stemp", "/mnt/sd/config"})
            fs::create_directories(d);
        std::snprintf(schedule.name, sizeof schedule.name, "week9");
        std::snprintf(schedule.ftpPath, sizeof schedule.ftpPath, "127.0.0.1:21/new");
        std::snprintf(schedule.ftpUser, sizeof schedule.ftpUser, "player");
        std::snprintf(schedule.ftpPwd, sizeof schedule.ftpPwd, "pw");
        schedule.ftpMode = 1;
    }

    std::vector<Rewrite> rewrites() {
        return {
            {"event log tagged", "/mnt/sd/config/eventlog_4.xml",
             "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<EventLog><Old><Event><T>1</T></Event></Old>"
             "<Event><T>2</T></Event></EventLog>\n",
             [] { return std::to_string(AddTagintoSysLogFile(text("/mnt/sd/config/eventlog_4.xml"))); },
             // The log was read either way: 1.
             "1", "1",
             "[qvagent] AddTagintoSysLogFile: cannot rewrite /mnt/sd/config/eventlog_4.xml: Input/output error, file "
             "kept as it was\n"},
            {"upload state", "/mnt/system/config/log.dat", std::string(104, '\0'),
             [] { return std::string(GetAllSysLogFileAndSend(text("P1"), text(""))); }, "OK", "OK",
             "[qvagent] cannot write upload state /mnt/system/config/log.dat: Input/output error, kept as it was\n"},
            {"resume file", "/mnt/system/upgrade/stemp/info.txt", "1=old\n2=127.0.0.1:21/old\n3=player\n4=pw\n5=1\n",
             [this] { return std::to_string(WriteInfoFile(&schedule)); }, "1", "0",
             "Debug:WriteInfoFile() cannot write /mnt/system/upgrade/stemp/info.txt: Input/output error, kept as it "
             "was\n"},
        };
    }
};

TEST_F(RewriteSyncTest, NewFileIsSyncedBeforeItTakesTheOldOnesPlace) {
    for (const Rewrite& r : rewrites()) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(qvtest::write_file(r.path, r.old_text));
        qvtest::Capture capture;
        qvtest::record_sync_calls();
        const std::string result = r.run();
        const std::vector<qvtest::SyncCall> calls = qvtest::recorded_sync_calls();
        capture.stop();
        EXPECT_EQ(result, r.done) << capture.out();
        const std::string now = qvtest::read_file(r.path);
        EXPECT_NE(now, r.old_text);

        // The one rename that put the file in place, and the sync of its source before it.
        size_t rename_at = calls.size();
        for (size_t i = 0; i < calls.size(); ++i)
            if (calls[i].call == "rename" && calls[i].to == r.path) rename_at = i;
        ASSERT_LT(rename_at, calls.size()) << "no rename onto " << r.path;
        const std::string beside = calls[rename_at].path;
        EXPECT_EQ(fs::path(beside).parent_path(), fs::path(r.path).parent_path());
        bool synced = false;
        for (size_t i = 0; i < rename_at; ++i) {
            if (calls[i].call != "fsync file" || calls[i].path != beside) continue;
            synced = true;
            // Whole when it was synced: nothing was written after the sync.
            EXPECT_EQ(calls[i].content, now);
        }
        EXPECT_TRUE(synced) << beside << " was not synced before its rename";
        for (size_t i = rename_at + 1; i < calls.size(); ++i) EXPECT_NE(calls[i].path, beside);
        // The rename itself is on the device only once its directory is.
        bool directory_synced = false;
        for (size_t i = rename_at + 1; i < calls.size(); ++i)
            if (calls[i].call == "fsync directory" && calls[i].path == fs::path(r.path).parent_path())
                directory_synced = true;
        EXPECT_TRUE(directory_synced) << fs::path(r.path).parent_path() << " was not synced after the rename";
    }
}

TEST_F(RewriteSyncTest, FailedSyncKeepsTheOldFileAndLeavesNothingBeside) {
    for (const Rewrite& r : rewrites()) {
        SCOPED_TRACE(r.name);
        ASSERT_TRUE(qvtest::write_file(r.path, r.old_text));
        const std::string directory = fs::path(r.path).parent_path();
        const std::set<std::string> before = entries(directory);
        qvtest::Capture capture;
        qvtest::record_sync_calls(EIO);
        const std::string result = r.run();
        const std::vector<qvtest::SyncCall> calls = qvtest::recorded_sync_calls();
        capture.stop();
        EXPECT_EQ(result, r.failed);
        EXPECT_NE(capture.out().find(r.failed_line), std::string::npos) << capture.out();
        EXPECT_TRUE(qvtest::read_file(r.path) == r.old_text) << r.path << " changed";
        EXPECT_EQ(entries(directory), before);
        // The sync was asked for, and nothing was renamed after it failed.
        bool asked = false;
        for (const qvtest::SyncCall& call : calls) {
            if (call.call == "fsync file") asked = true;
            EXPECT_NE(call.call, "rename") << call.path << " -> " << call.to;
        }
        EXPECT_TRUE(asked);
    }
}

}  // namespace
