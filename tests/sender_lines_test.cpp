// Every sender's console lines: its success line against a server that
// answers, and its own five retry lines, spacing included, against one that
// faults or cannot be reached.
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/hb_server.h"
#include "support/sim_state.h"
#include "support/text.h"

namespace {

using qvtest::text;

struct Sender {
    const char* name;
    std::function<void()> call;
    const char* success;  // the whole output after a first-time success
    const char* retry;    // format of the line after each failed attempt
};

const std::vector<Sender>& senders() {
    static const std::vector<Sender> all = {
        {"GetStorageInfoAndSend", [] { GetStorageInfoAndSend(text("P1")); }, "[qvagent] Send Storage Info ok\n",
         "[qvagent] GetStorageInfoAndSend() Retry: %d \n"},
        {"GetSysInfoAndSend", [] { GetSysInfoAndSend(text("P1")); }, "[qvagent] Send System Info ok\n",
         "[qvagent] GetSysInfoAndSend() Retry: %d \n"},
        {"GetTimeInfoAndSend", [] { GetTimeInfoAndSend(text("P1")); }, "[qvagent] Send Time Info ok\n",
         "[qvagent] GetTimeInfoAndSend() Retry: %d \n"},
        {"GetTimerInfoAndSend", [] { GetTimerInfoAndSend(text("P1")); }, "[qvagent] Send Timer Info ok\n",
         "[qvagent] GetTimerInfoAndSend() Retry: %d \n"},
        {"GetMonitorInfoAndSend", [] { GetMonitorInfoAndSend(text("P1")); }, "[qvagent] Send Monitor Info ok\n",
         "[qvagent] GetMonitorInfoAndSend() Retry:%d \n"},
        {"GetFirmwareInfoAndSend", [] { GetFirmwareInfoAndSend(text("P1")); }, "[qvagent] Send Firmware Info ok\n",
         "[qvagent] GetFirmwareInfoAndSend() Retry: %d \n"},
        {"GetLANInfoAndSend", [] { GetLANInfoAndSend(text("P1")); }, "[qvagent] Send LAN Info ok\n",
         "[qvagent] GetLANInfoAndSend() Retry : %d \n"},
        {"GetEmergencyInfoAndSend", [] { GetEmergencyInfoAndSend(text("P1")); },
         "[qvagent] Send Emergency Info ok\n", "[qvagent] GetEmergencyInfoAndSend() Retry: %d \n"},
        {"GetPlayerPlayInfoAndSend", [] { GetPlayerPlayInfoAndSend(text("P1")); },
         "[qvagent] Send PlayerPlay Info ok\n", "[qvagent] GetPlayerPlayInfoAndSend() Retry: %d \n"},
        {"SendPlayerAllLogsFlagToServer", [] { SendPlayerAllLogsFlagToServer(text("P1"), 1); },
         "[qvagent] Send Player All Logs Flag ok, ret = done\n",
         "[qvagent] SendPlayerAllLogsFlagToServer() Retry: %d \n"},
        {"GetSchedulePublishedInfoAndSend", [] { GetSchedulePublishedInfoAndSend(text("P1")); },
         "[qvagent] Send Schedule Published Info ok\n", "[qvagent] GetSchedulePublishedInfoAndSend() Retry: %d \n"},
        {"SendSchedulePublishedFlagStartToServer", [] { SendSchedulePublishedFlagStartToServer(); },
         "[qvagent] SendSchedulePublishedFlagStartToServer ok\n",
         "[qvagent] SendSchedulePublishedFlagStartToServer() Retry: %d \n"},
        {"SendSchedulePublishedFlagEndToServer", [] { SendSchedulePublishedFlagEndToServer(); },
         "[qvagent] SendSchedulePublishedFlagEndToServer ok\n",
         "[qvagent] SendSchedulePublishedFlagEndToServer() Retry: %d \n"},
        {"GetScheduleUpdateStatusInfo", [] { GetScheduleUpdateStatusInfo(text("OK")); },
         "[qvagent] GetScheduleUpdateStatusInfo OK\n", "[qvagent] GetScheduleUpdateStatusInfo() Retry: %d\n"},
        {"GetFWUpdateStatusInfo", [] { GetFWUpdateStatusInfo(text("OK")); }, "[qvagent] GetFWUpdateStatusInfo OK\n",
         "[qvagent] GetFWUpdateStatusInfo() Retry: %d\n"},
        {"GetPlayerFileListAndSend", [] { GetPlayerFileListAndSend(text("1"), text("g")); },
         "[qvagent] Send Player File List Info ok!!\n", "[qvagent] GetPlayerFileListAndSend() Retry: %d \n"},
        // Description and the two file-transfer senders.
        {"GetPlayerDescAndSend", [] { GetPlayerDescAndSend(text("P1")); }, "Send Player Description Info ok!!\n",
         "[qvagent] GetPlayerDescAndSend() Retry: %d \n"},
        {"SendSysLogDataToServer", [] { SendSysLogDataToServer(text("P1"), text("eventlog_P1_3.xml"), 1, text("x")); },
         "[qvagent] Send System Log Info eventlog_P1_3.xml ok\n", "[qvagent] SendSysLogDataToServer() Retry: %d \n"},
        {"SendScheduleDataToServer",
         [] {
             char name[64] = {};
             // Its caller builds the endpoint.
             GetInfoSOAPInit();
             SendScheduleDataToServer(name, text("U"), text("s.she"), 1, text("x"));
         },
         "[qvagent] SendScheduleDataToServer ok\n", "[qvagent] SendScheduleDataToServer() Retry: %d \n"},
    };
    return all;
}

std::string retry_lines(const char* format) {
    std::string lines;
    for (int attempt = 1; attempt <= 5; ++attempt) {
        char line[128];
        std::snprintf(line, sizeof line, format, attempt);
        lines += line;
    }
    return lines;
}

struct SenderLinesTest : ::testing::Test {
    qvtest::HbServer server;
    void SetUp() override {
        qvtest::set_sim_state("device_name = P1\n");
        // An existing, empty media folder: the file list adds no lines of its own.
        mkdir("/mnt/system", 0755);
        mkdir("/mnt/system/media", 0755);
    }
};

TEST_F(SenderLinesTest, SuccessAndRetryLinesOfEverySender) {
    enum class Failure { Fault, Unreachable };
    for (const Sender& s : senders()) {
        SCOPED_TRACE(s.name);
        GetInfoFunInit(text(server.address().c_str()));
        server.set_replies({"ok:status=done"});
        qvtest::reset_sleeps();
        {
            qvtest::Capture capture;
            s.call();
            capture.stop();
            EXPECT_EQ(capture.out(), s.success);
            EXPECT_EQ(capture.err(), "");
            EXPECT_TRUE(qvtest::sleeps().empty());
        }
        for (Failure failure : {Failure::Fault, Failure::Unreachable}) {
            SCOPED_TRACE(failure == Failure::Fault ? "fault" : "unreachable");
            size_t before = server.requests().size();
            if (failure == Failure::Fault) {
                server.set_replies({"fault"});
            } else {
                GetInfoFunInit(text("127.0.0.1:1"));
            }
            qvtest::reset_sleeps();
            qvtest::Capture capture;
            s.call();
            capture.stop();
            EXPECT_EQ(capture.out(), retry_lines(s.retry));
            EXPECT_FALSE(capture.err().empty());  // the fault reports
            EXPECT_EQ(qvtest::sleeps(), (std::vector<unsigned>(5, 1)));
            EXPECT_EQ(server.requests().size(), before + (failure == Failure::Fault ? 5 : 0));
        }
    }
}

}  // namespace
