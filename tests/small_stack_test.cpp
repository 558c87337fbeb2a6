// A host that runs its agent tasks on threads with small stacks: a report
// and a log-piece upload must each fit in 64 KiB, with a guard page below to
// catch any overrun.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/status_area.h"
#include "platform/vexocom.h"
#include "qvagent.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/files.h"
#include "support/hb_server.h"
#include "support/sim_state.h"
#include "support/small_stack.h"

namespace {

constexpr size_t kHostTaskStack = 64 * 1024;

// One piece of the largest kind: 8190 bytes that all need the "%xx" form,
// so that the stored request holds some 24 KiB of encoded text.
std::string worst_case_piece() {
    std::string piece = "<?xml version=\"1.0\"?>";
    piece.resize(8190, '<');
    return piece;
}

TEST(SmallStack, CallsSucceedOnA64KiBStackWithAGuardPage) {
    struct Case {
        const char* name;
        std::function<void()> call;
        std::vector<std::string> operations;  // what the server receives, in order
        std::string out;
    };
    const Case cases[] = {
        {"storage report", [] { GetStorageInfo(); }, {"StorageInfoService"}, "[qvagent] Send Storage Info ok\n"},
        {"log-piece upload",
         [] {
             char device[] = "P1";
             GetSysLogFileAndSend(device);
         },
         {"GetPlayerAllLogs", "FileTransferService", "FileTransferService", "GetPlayerAllLogs"},
         "[qvagent] Send Player All Logs Flag ok, ret = OK\n"
         "[qvagent] Send to RI-Zizedu ==> eventlog_P1_0.xml\n"
         "[qvagent] Send System Log Info eventlog_P1_0.xml ok\n"
         "[qvagent] Send System Log Info eventlog_P1_0.xml ok\n"
         "[qvagent] Send Player All Logs Flag ok, ret = OK\n"},
    };
    const std::string piece = worst_case_piece();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::HbServer server;
        std::string address = server.address();
        GetInfoFunInit(address.data());
        // Ring index 1: the single-file upload sends slot 0; no memory event log.
        qvtest::set_sim_state(
            "device_name = P1\nspace_total = 1000.0\nspace_used = 250.0\n"
            "syslog_file = /tmp/no-such-log.xml\neeprom.71 = 1\n");
        ASSERT_TRUE(qvtest::write_file("/mnt/sd/config/eventlog_0.xml", piece));
        qv::write_status_byte(QV_SHM_ALL_LOGS_FLAG, 0);
        qvtest::reset_sleeps();
        qvtest::Capture capture;
        bool ran = qvtest::run_on_small_stack(kHostTaskStack, c.call);
        capture.stop();
        ASSERT_TRUE(ran);
        EXPECT_EQ(capture.out(), c.out) << capture.err();
        EXPECT_TRUE(qvtest::sleeps().empty());
        std::vector<std::string> operations;
        for (const qvtest::HbRequest& r : server.requests()) operations.push_back(r.operation);
        EXPECT_EQ(operations, c.operations);
        if (c.operations.size() > 1) {
            EXPECT_EQ(server.received_file("eventlog_P1_0.xml"), piece);
        }
    }
}

// The guard page works: a thread that needs more than it was given dies on it.
TEST(SmallStackDeathTest, OverrunHitsTheGuardPage) {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's handler of the fault runs on the overrun stack itself
    // and can hang there instead of ending the child; the plain and the
    // AddressSanitizer builds show the guard page.
    GTEST_SKIP() << "the guard page is shown by the builds without ThreadSanitizer";
#endif
    auto overrun = [] {
        volatile char big[2 * kHostTaskStack];
        for (size_t i = 0; i < sizeof big; i += 512) big[i] = 1;
    };
    EXPECT_DEATH(qvtest::run_on_small_stack(kHostTaskStack, overrun), "");
}

}  // namespace
