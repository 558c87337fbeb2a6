// A host that runs its agent tasks on threads with small stacks: a report
// must fit in 64 KiB, with a guard page below to catch any overrun.
#include <string>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/hb_server.h"
#include "support/sim_state.h"
#include "support/small_stack.h"

namespace {

constexpr size_t kHostTaskStack = 64 * 1024;

TEST(SmallStack, ReportSucceedsOnA64KiBStackWithAGuardPage) {
    qvtest::HbServer server;
    std::string address = server.address();
    GetInfoFunInit(address.data());
    qvtest::set_sim_state("device_name = P1\nspace_total = 1000.0\nspace_used = 250.0\n");
    qvtest::reset_sleeps();
    qvtest::Capture capture;
    bool ran = qvtest::run_on_small_stack(kHostTaskStack, [] { GetStorageInfo(); });
    capture.stop();
    ASSERT_TRUE(ran);
    EXPECT_EQ(capture.out(), "[qvagent] Send Storage Info ok\n") << capture.err();
    EXPECT_TRUE(qvtest::sleeps().empty());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].operation, "StorageInfoService");
}

// The guard page works: a thread that needs more than it was given dies on it.
TEST(SmallStackDeathTest, OverrunHitsTheGuardPage) {
    auto overrun = [] {
        volatile char big[2 * kHostTaskStack];
        for (size_t i = 0; i < sizeof big; i += 512) big[i] = 1;
    };
    EXPECT_DEATH(qvtest::run_on_small_stack(kHostTaskStack, overrun), "");
}

}  // namespace
