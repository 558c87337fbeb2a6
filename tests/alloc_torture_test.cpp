// Every operation survives any one failed allocation: it ends in its
// documented failure result, no exception leaves the library, nothing leaks
// (LeakSanitizer checks at exit in the sanitizer build), and the next
// untouched run works again.
#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "support/alloc_torture.h"
#include "support/fake_sleep.h"
#include "support/files.h"
#include "support/hb_server.h"

namespace {

char* text(const char* s) { return const_cast<char*>(s); }

bool sent_or_retried(const std::string& out, const char* success, const char* first_retry) {
    return out.find(success) != std::string::npos || out.find(first_retry) != std::string::npos;
}

struct AllocTortureTest : ::testing::Test {
    qvtest::HbServer server;
    void SetUp() override {
        qvtest::reset_sleeps();
        GetInfoFunInit(text(server.address().c_str()));
    }
};

TEST_F(AllocTortureTest, ReportEndsInSuccessOrRetriesAndWorksAfterwards) {
    long runs = qvtest::torture([] { GetStorageInfoAndSend(text("P1")); },
                                [](long n, const qvtest::RunOutput& run) {
                                    // Either it went through, or the failed attempt printed its retry line.
                                    EXPECT_TRUE(sent_or_retried(run.out, "[qvagent] Send Storage Info ok\n",
                                                                "GetStorageInfoAndSend() Retry: 1 \n"))
                                        << "allocation " << n << ":\n" << run.out;
                                });
    EXPECT_GT(runs, 10);
    long untouched = qvtest::torture([] { GetStorageInfoAndSend(text("P1")); }, [](long, const qvtest::RunOutput&) {});
    EXPECT_GT(untouched, 10);
    auto last = server.requests();
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last.back().operation, "StorageInfoService");
}

TEST_F(AllocTortureTest, AllLogsSignalAlwaysHandsBackAText) {
    server.set_replies({"status=INSERT"});
    std::string got;
    long runs = qvtest::torture(
        [&] {
            const char* status = SendPlayerAllLogsFlagToServer(text("P1"), 1);
            got = status ? status : "<null>";
        },
        [&](long n, const qvtest::RunOutput&) {
            // The reply's text, or "ok" for a signal that was given up.
            EXPECT_TRUE(got == "INSERT" || got == "ok") << "allocation " << n << ": " << got;
        });
    EXPECT_GT(runs, 10);
}

TEST_F(AllocTortureTest, FeedReadsAsOnOrOffNeverHalfRead) {
    ASSERT_TRUE(qvtest::write_file("/tmp/et.rss",
                                   "<?xml version=\"1.0\"?><rss><channel><title>Fire drill</title>"
                                   "<ttl>30</ttl></channel></rss>"));
    int on = -1;
    char message[256];
    char ttl[8];
    long runs = qvtest::torture(
        [&] {
            std::memset(message, 0, sizeof message);
            std::strcpy(ttl, "0");
            on = GetETStatus(message, ttl);
        },
        [&](long n, const qvtest::RunOutput&) {
            // A feed that could not be read is off; one that was read is whole.
            if (on == 1) {
                EXPECT_STREQ(message, "Fire drill") << "allocation " << n;
                EXPECT_STREQ(ttl, "30") << "allocation " << n;
            } else {
                EXPECT_EQ(on, 0) << "allocation " << n;
            }
        });
    EXPECT_GT(runs, 5);
}

TEST_F(AllocTortureTest, FileListReportGoesOutOrRetries) {
    ASSERT_EQ(system("mkdir -p /mnt/system/media/intro && touch /mnt/system/media/intro.xml "
                     "/mnt/system/media/intro/opening-sequence.mp4 /mnt/system/media/intro/background-image.jpg"),
              0);
    long runs = qvtest::torture([] { GetPlayerFileListAndSend(text("L1"), text("G")); },
                                [](long n, const qvtest::RunOutput& run) {
                                    const bool dropped = run.out.find("out of memory, file list not sent\n") !=
                                                         std::string::npos;
                                    EXPECT_TRUE(dropped || sent_or_retried(run.out,
                                                                           "[qvagent] Send Player File List Info ok!!\n",
                                                                           "GetPlayerFileListAndSend() Retry: 1 \n"))
                                        << "allocation " << n << ":\n" << run.out;
                                });
    EXPECT_GT(runs, 10);
}

}  // namespace
