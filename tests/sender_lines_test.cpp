// Every sender's console lines: its success line against a server that
// answers, and its own five retry lines, spacing included, against one that
// faults or cannot be reached, held by tests/golden/sender_lines.txt.
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/golden.h"
#include "support/hb_server.h"
#include "support/sim_state.h"
#include "support/text.h"

namespace {

using qvtest::text;

// Gives senders with different parameters one shape: the lambda in call binds the arguments, so
// the test can loop over them. The name labels the failure trace and the transcript's headings.
struct Sender {
    const char* name;
    std::function<void()> call;
};

// Built once, on the first call, and returned by reference. The order of the rows is the order of
// the transcript, so moving, adding or renaming a row changes what the golden file must hold.
const std::vector<Sender>& senders() {
    static const std::vector<Sender> all = {
        {"GetStorageInfoAndSend", [] { GetStorageInfoAndSend(text("P1")); }},
        {"GetSysInfoAndSend", [] { GetSysInfoAndSend(text("P1")); }},
        {"GetTimeInfoAndSend", [] { GetTimeInfoAndSend(text("P1")); }},
        {"GetTimerInfoAndSend", [] { GetTimerInfoAndSend(text("P1")); }},
        {"GetMonitorInfoAndSend", [] { GetMonitorInfoAndSend(text("P1")); }},
        {"GetFirmwareInfoAndSend", [] { GetFirmwareInfoAndSend(text("P1")); }},
        {"GetLANInfoAndSend", [] { GetLANInfoAndSend(text("P1")); }},
        {"GetEmergencyInfoAndSend", [] { GetEmergencyInfoAndSend(text("P1")); }},
        {"GetPlayerPlayInfoAndSend", [] { GetPlayerPlayInfoAndSend(text("P1")); }},
        {"SendPlayerAllLogsFlagToServer", [] { SendPlayerAllLogsFlagToServer(text("P1"), 1); }},
        {"GetSchedulePublishedInfoAndSend", [] { GetSchedulePublishedInfoAndSend(text("P1")); }},
        {"SendSchedulePublishedFlagStartToServer", [] { SendSchedulePublishedFlagStartToServer(); }},
        {"SendSchedulePublishedFlagEndToServer", [] { SendSchedulePublishedFlagEndToServer(); }},
        {"GetScheduleUpdateStatusInfo", [] { GetScheduleUpdateStatusInfo(text("OK")); }},
        {"GetFWUpdateStatusInfo", [] { GetFWUpdateStatusInfo(text("OK")); }},
        {"GetPlayerFileListAndSend", [] { GetPlayerFileListAndSend(text("1"), text("g")); }},
        // Description and the two file-transfer senders.
        {"GetPlayerDescAndSend", [] { GetPlayerDescAndSend(text("P1")); }},
        {"SendSysLogDataToServer", [] { SendSysLogDataToServer(text("P1"), text("eventlog_P1_3.xml"), 1, text("x")); }},
        {"SendScheduleDataToServer",
         [] {
             // A zeroed local array gives the sender a writable, empty name that outlives the
             // call.
             char name[64] = {};
             // Its caller builds the endpoint.
             GetInfoSOAPInit();
             SendScheduleDataToServer(name, text("U"), text("s.she"), 1, text("x"));
         }},
    };
    return all;
}

// One server lives for the whole test, so its request count keeps growing from sender to sender.
struct SenderLinesTest : ::testing::Test {
    qvtest::HbServer server;
    void SetUp() override {
        qvtest::set_sim_state("device_name = P1\n");
        // An existing, empty media folder: the file list adds no lines of its own.
        mkdir("/mnt/system", 0755);
        // The parent is made first because mkdir creates one level only. The results are ignored,
        // since a folder that already exists will do.
        mkdir("/mnt/system/media", 0755);
    }
};

// The lines themselves are the golden file's: each sender's whole output after
// a first-time success, and after five failed attempts.
TEST_F(SenderLinesTest, SuccessAndRetryLinesOfEverySender) {
    enum class Failure { Fault, Unreachable };
    std::string transcript;
    for (const Sender& s : senders()) {
        SCOPED_TRACE(s.name);
        // Points back at the live server on every round: the previous sender's last run left the
        // address on a port that does not answer.
        GetInfoFunInit(text(server.address().c_str()));
        server.set_replies({"ok:status=done"});
        qvtest::reset_sleeps();
        {
            qvtest::Capture capture;
            s.call();
            capture.stop();
            transcript += std::string("== ") + s.name + ": answered\n" + capture.out();
            // A first-time success must neither complain nor wait.
            EXPECT_EQ(capture.err(), "");
            EXPECT_TRUE(qvtest::sleeps().empty());
        }
        // Declared outside the loop to carry the fault run's lines into the unreachable run, so
        // Fault has to come first in the list.
        std::string fault_lines;
        for (Failure failure : {Failure::Fault, Failure::Unreachable}) {
            SCOPED_TRACE(failure == Failure::Fault ? "fault" : "unreachable");
            // The successful call has already been counted, so the runs below are measured from
            // here.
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
            if (failure == Failure::Fault) {
                fault_lines = capture.out();
                // Only the fault run enters the transcript, which gives two sections for each
                // sender; the unreachable run is compared with it directly.
                transcript +=
                    std::string("== ") + s.name + ": five failed attempts, faulted or unreachable\n" + fault_lines;
            } else {
                EXPECT_EQ(capture.out(), fault_lines);  // the same lines whatever the failure
            }
            EXPECT_FALSE(capture.err().empty());  // the fault reports
            // Five one-second sleeps, not four: there is one for each attempt rather than one
            // between attempts. Round brackets matter, as braces would make the two elements 5 and
            // 1.
            EXPECT_EQ(qvtest::sleeps(), (std::vector<unsigned>(5, 1)));
            // Five faults mean five new requests, while an unreachable address must add none here.
            EXPECT_EQ(server.requests().size(), before + (failure == Failure::Fault ? 5 : 0));
        }
    }
    qvtest::expect_golden("sender_lines.txt", transcript);
}

}  // namespace
