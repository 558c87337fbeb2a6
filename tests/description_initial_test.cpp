// The description report and the initial report's fixed order, with the two
// shared-area bytes that suppress the schedule-published report.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/status_area.h"
#include "qvagent.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/files.h"
#include "support/hb_server.h"
#include "support/sim_state.h"
#include "support/text.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

using qvtest::text;

// Gives each test its own server. The member is constructed before SetUp runs, so its address can
// be handed to GetInfoFunInit, and the reports a test triggers arrive at that server, where their
// operations and fields are read back.
struct DescriptionTest : ::testing::Test {
    qvtest::HbServer server;
    void SetUp() override {
        // The initial report tests compare the whole list of recorded pauses, so entries left from
        // earlier calls would break them.
        qvtest::reset_sleeps();
        GetInfoFunInit(text(server.address().c_str()));
        // The company and location hold non-ASCII letters, an ampersand and angle brackets. XML
        // needs & and < escaped, and the tests expect the plain text back, so both escaping and
        // encoding are exercised.
        qvtest::set_sim_state(
            "device_name = D1\ncompany = Café Nord & Söhne\nlocation = Hall <2>\n"
            "description = Demo player\neeprom.71 = 1\n");
    }
};

TEST_F(DescriptionTest, DescriptionReport) {
    auto r = server.one_report(GetPlayerDesc, "Send Player Description Info ok!!\n", "GetPlayerDescService");
    EXPECT_EQ(r.child, "PlayerDesc");
    // The fields are compared as an ordered list: a right value in the wrong place fails too.
    EXPECT_EQ(r.fields, (Fields{{"DeviceName", "D1"},
                                {"Company", "Café Nord & Söhne"},
                                {"Location", "Hall <2>"},
                                {"Desc", "Demo player"}}));
    // The name passed by the caller takes the place of D1 from the simulated device.
    auto given = server.one_report([] { GetPlayerDescAndSend(text("Other")); }, "Send Player Description Info ok!!\n");
    EXPECT_EQ(given.fields.at(0), (std::pair<std::string, std::string>{"DeviceName", "Other"}));
}

TEST_F(DescriptionTest, EmptyTextsAreSentAsEmptyElements) {
    // The keys stay in place with nothing after the equals sign. All four elements are still
    // expected, so an empty value must not drop its element.
    qvtest::set_sim_state("device_name = D1\ncompany =\nlocation =\ndescription =\n");
    auto r = server.one_report(GetPlayerDesc, "Send Player Description Info ok!!\n");
    EXPECT_EQ(r.fields, (Fields{{"DeviceName", "D1"}, {"Company", ""}, {"Location", ""}, {"Desc", ""}}));
}

TEST_F(DescriptionTest, InitialReportOrder) {
    ASSERT_TRUE(qvtest::write_file("/mnt/sd/config/eventlog_0.xml", "<?xml version=\"1.0\"?><EventLog/>"));
    const std::vector<std::string> before = {"SystemInfoService", "StorageInfoService", "MonitorInfoService",
                                             "TimeInfoService",   "TimerInfoService",   "LANInfoService",
                                             "EmergencyService",  "PlayerPlayService"};
    const std::vector<std::string> upload = {"GetPlayerAllLogs", "FileTransferService", "FileTransferService",
                                             "GetPlayerAllLogs"};
    struct Case {
        unsigned char resume, suppress, all_logs;
        bool published;
    };
    // The row with 7 and 255 shows that any nonzero byte suppresses the report, not just 1. Row
    // one expects 8 + 1 + 4 + 1 = 14 operations; the last row, without the log upload, expects 10.
    const Case cases[] = {{0, 0, 0, true}, {1, 0, 0, false}, {0, 1, 0, false}, {7, 255, 0, false}, {0, 0, 1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.resume) + "/" + std::to_string(c.suppress) + "/" + std::to_string(c.all_logs));
        qv::write_status_byte(QV_SHM_RESUME_FLAG, c.resume);
        qv::write_status_byte(QV_SHM_PUBLISH_SUPPRESS, c.suppress);
        qv::write_status_byte(QV_SHM_ALL_LOGS_FLAG, c.all_logs);
        // The server keeps the requests of earlier rows, so this row's requests start at the
        // present count.
        const size_t first = server.requests().size();
        GetPlayerInitInfo();
        std::vector<std::string> expected = before;
        if (c.published) expected.push_back("SchedulePublished");
        if (c.all_logs == 0) expected.insert(expected.end(), upload.begin(), upload.end());
        expected.push_back("GetPlayerDescService");
        std::vector<std::string> got;
        const auto requests = server.requests();
        for (size_t i = first; i < requests.size(); ++i) {
            got.push_back(requests[i].operation);
            EXPECT_EQ(*requests[i].field("DeviceName"), "D1");
        }
        EXPECT_EQ(got, expected);
        // Read only: the bytes are as they were.
        EXPECT_EQ(qv::read_status_byte(QV_SHM_RESUME_FLAG), c.resume);
        EXPECT_EQ(qv::read_status_byte(QV_SHM_PUBLISH_SUPPRESS), c.suppress);
    }
    EXPECT_TRUE(qvtest::sleeps().empty());
}

TEST_F(DescriptionTest, InitialReportGoesOnPastFailedReports) {
    qv::write_status_byte(QV_SHM_ALL_LOGS_FLAG, 1);
    // One reply is set, yet all fifty requests are expected to fail, so it has to serve for each
    // of them.
    server.set_replies({"fault"});
    {
        qvtest::Capture capture;  // the fault reports
        GetPlayerInitInfoAndSend();
    }
    // Ten reports, five attempts each, a pause after every failed attempt.
    EXPECT_EQ(server.requests().size(), 50u);
    EXPECT_EQ(qvtest::sleeps(), std::vector<unsigned>(50, 1));
    // The description report is the last in the order, so its arrival shows that the failures
    // before it ended nothing early.
    EXPECT_EQ(server.requests().back().operation, "GetPlayerDescService");
}

}  // namespace
