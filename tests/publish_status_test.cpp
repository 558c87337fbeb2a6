// Schedule-publish marks and update-status reports as the server received them.
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/hb_server.h"
#include "support/sim_state.h"
#include "support/text.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

using qvtest::text;

// Checks the schedule-publish marks and the update results by calling each entry point and
// comparing operation, child element and fields with what a local server received. Setup gives the
// library the server's address and loads a platform state with a device name and three versions,
// which the expected fields repeat. One table of result texts serves both the schedule and the
// firmware test, so the two must judge a result alike.
struct PublishStatusTest : ::testing::Test {
    qvtest::HbServer server;
    void SetUp() override {
        qvtest::reset_sleeps();
        GetInfoFunInit(text(server.address().c_str()));
        qvtest::set_sim_state(
            "device_name = S1\nfw_version = 4.2.0-rc1\nkernel_version = 2.6\n"
            "loader_version = 1.12\n");
    }
};

TEST_F(PublishStatusTest, PublishMarksAndPublishedReport) {
    struct Case {
        std::function<void()> call;
        const char* status;
        const char* success;
    };
    // The three calls share one operation and one child element, so the status text alone tells
    // the server which stage was reached.
    const Case cases[] = {
        {SendSchedulePublishedFlagStartToServer, "START", "[qvagent] SendSchedulePublishedFlagStartToServer ok\n"},
        {SendSchedulePublishedFlagEndToServer, "END", "[qvagent] SendSchedulePublishedFlagEndToServer ok\n"},
        {GetSchedulePublishedInfo, "Completed", "[qvagent] Send Schedule Published Info ok\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        auto r = server.one_report(c.call, c.success);
        EXPECT_EQ(r.operation, "SchedulePublished");
        EXPECT_EQ(r.child, "SchPubInfo");
        EXPECT_EQ(r.fields, (Fields{{"DeviceName", "S1"}, {"Status", c.status}}));
    }
}

TEST_F(PublishStatusTest, PublishedReportWithAGivenNameIsTheSameRequest) {
    const std::string success = "[qvagent] Send Schedule Published Info ok\n";
    auto fetched = server.one_report(GetSchedulePublishedInfo, success);
    auto given = server.one_report([] { GetSchedulePublishedInfoAndSend(text("S1")); }, success);
    // The raw text is compared, not just the fields: giving the platform's own name must lead to
    // the very same request as letting the library fetch it. The call with another name then shows
    // that the argument is really used.
    EXPECT_EQ(fetched.raw, given.raw);
    auto other = server.one_report([] { GetSchedulePublishedInfoAndSend(text("Other")); }, success);
    EXPECT_EQ(other.fields, (Fields{{"DeviceName", "Other"}, {"Status", "Completed"}}));
}

struct ResultCase {
    const char* result;  // nullptr: no text at all
    const char* status;
};
// The whole text must be OK in any mix of cases to give 1. A space before or after it, a longer
// word such as OKAY, the single letter O, empty text and a null pointer all give -1.
const ResultCase kResults[] = {
    {"OK", "1"}, {"ok", "1"},    {"Ok", "1"},    {"oK", "1"}, {"OK ", "-1"},   {" OK", "-1"},
    {"", "-1"},  {"OKAY", "-1"}, {"FAIL", "-1"}, {"O", "-1"}, {nullptr, "-1"},
};

TEST_F(PublishStatusTest, ScheduleUpdateResult) {
    for (const ResultCase& c : kResults) {
        // A null pointer cannot be shown as text, so the trace gets a placeholder for it.
        SCOPED_TRACE(c.result ? c.result : "<null>");
        auto r = server.one_report([&] { GetScheduleUpdateStatusInfo(text(c.result)); },
                                   "[qvagent] GetScheduleUpdateStatusInfo OK\n");
        EXPECT_EQ(r.operation, "UpdateStatusInfoService");
        EXPECT_EQ(r.child, "Status");
        EXPECT_EQ(r.fields, (Fields{{"DeviceName", "S1"}, {"Status", c.status}}));
    }
}

TEST_F(PublishStatusTest, FirmwareUpdateResultWithVersions) {
    for (const ResultCase& c : kResults) {
        SCOPED_TRACE(c.result ? c.result : "<null>");
        auto r =
            server.one_report([&] { GetFWUpdateStatusInfo(text(c.result)); }, "[qvagent] GetFWUpdateStatusInfo OK\n");
        EXPECT_EQ(r.operation, "UpgradeFirmwareStatusService");
        EXPECT_EQ(r.child, "Status");
        // The versions stand between the name and the status. The kernel and loader versions gain
        // a V, while the system version is sent as the platform gives it.
        EXPECT_EQ(r.fields, (Fields{{"DeviceName", "S1"},
                                    {"SysVersion", "4.2.0-rc1"},
                                    {"KernelVersion", "V2.6"},
                                    {"LoaderVersion", "V1.12"},
                                    {"Status", c.status}}));
    }
}

TEST_F(PublishStatusTest, FirmwareUpdateVersionsAsThePlatformGivesThem) {
    // An empty firmware version is still sent, as an empty field, and 0.0 counts as a real version
    // and becomes V0.0.
    qvtest::set_sim_state("device_name = S2\nfw_version = \nkernel_version = 0.0\nloader_version = 10.2\n");
    auto r = server.one_report([] { GetFWUpdateStatusInfo(text("ok")); }, "[qvagent] GetFWUpdateStatusInfo OK\n");
    EXPECT_EQ(r.fields, (Fields{{"DeviceName", "S2"},
                                {"SysVersion", ""},
                                {"KernelVersion", "V0.0"},
                                {"LoaderVersion", "V10.2"},
                                {"Status", "1"}}));
}

}  // namespace
