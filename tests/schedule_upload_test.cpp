// The schedule upload: the schedule file as a file transfer with the pause
// before its closing call, and the default schedule when there is none.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/files.h"
#include "support/hb_server.h"
#include "support/sim_state.h"
#include "support/text.h"

namespace {

using qvtest::text;

const char kDefaultSchedule[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><Schedule name=\"default\"  nProgram=\"0\" priority=\"4321\" "
    "nCommand=\"0\" />";
// Form encoding of the text above as it appears in TFileData: a space becomes a plus, other
// escapes are lower-case hex, and letters, digits, dots and hyphens stay. The two spaces before
// nProgram show up as two pluses, so neither constant can be tidied without the other.
const char kDefaultEncoded[] =
    "%3c%3fxml+version%3d%221.0%22+encoding%3d%22utf-8%22%3f%3e%3cSchedule+name%3d%22default%22++nProgram%3d%220%22+"
    "priority%3d%224321%22+nCommand%3d%220%22+%2f%3e";

// "NAME ORDER TUID" per request; TUID "-" when the element is absent.
std::vector<std::string> calls(const qvtest::HbServer& server) {
    // Covers every request the server has had since the fixture was built, so a test that loops
    // over cases must skip the earlier ones itself.
    std::vector<std::string> out;
    for (const qvtest::HbRequest& r : server.requests()) {
        EXPECT_EQ(r.operation, "ScheduleFileService");
        // The field is dereferenced unchecked, so DeviceName, TFileName and PackageOrder must be
        // in each request; TUID is the one that may be absent.
        EXPECT_EQ(*r.field("DeviceName"), "S1");
        const std::string* uid = r.field("TUID");
        // An empty TUID leaves a trailing space, as in "week.she 1 ", while an absent one gives
        // "week.she 1 -". That keeps the two cases apart in the comparisons.
        out.push_back(*r.field("TFileName") + " " + *r.field("PackageOrder") + " " + (uid ? *uid : "-"));
    }
    return out;
}

// Gives each test its own server and a known starting state: the agent points at that server, no
// sleeps are recorded, the system path is set and the schedule name is empty.
struct ScheduleUploadTest : ::testing::Test {
    qvtest::HbServer server;
    void SetUp() override {
        qvtest::reset_sleeps();
        GetInfoFunInit(text(server.address().c_str()));
        // The last argument overwrites an existing value, which matters because one test unsets
        // this variable and also sets long roots.
        setenv("QV_SYSTEM_PATH", "/mnt/system", 1);
        schedule("");
    }
    // The device name is written again with each schedule name, so calls() can expect S1 after any
    // change.
    static void schedule(const std::string& name) {
        qvtest::set_sim_state("device_name = S1\nschedule_file = " + name + "\n");
    }
};

TEST_F(ScheduleUploadTest, DefaultScheduleWithoutAScheduleFile) {
    struct Case {
        const char* name;
        const char* schedule;  // the platform's schedule name
        bool make_file;
        const char* path_line;
    };
    // Three ways to end at the default: the path is the media folder itself, nothing exists at the
    // path, or a folder has the file's name. Existence alone is therefore not enough for the file
    // branch.
    const Case cases[] = {
        {"no schedule name, the media folder exists", "", false, "ScheduleFilePath:/mnt/system/media/\n"},
        {"the named file is missing", "week.she", false, "ScheduleFilePath:/mnt/system/media/week.she\n"},
        {"the name is a folder", "folder.she", false, "ScheduleFilePath:/mnt/system/media/folder.she\n"},
    };
    ASSERT_EQ(mkdir("/mnt/system/media/folder.she", 0755), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        schedule(c.schedule);
        // Requests add up over the cases, so the count before the upload marks where this case's
        // own requests begin.
        const size_t before = server.requests().size();
        qvtest::reset_sleeps();
        qvtest::Capture capture;
        GetScheduleFile(text("T-42"));
        capture.stop();
        EXPECT_EQ(capture.out(), std::string("GetScheduleFileAndSend\n") + c.path_line +
                                     "[qvagent] SendScheduleDataToServer ok\n"
                                     "[qvagent] SendScheduleDataToServer ok\n");
        const auto got = calls(server);
        // Order 1 carries the content and order 0 closes the transfer, both under the default name
        // rather than the configured one.
        EXPECT_EQ(std::vector<std::string>(got.begin() + static_cast<long>(before), got.end()),
                  (std::vector<std::string>{"default.she 1 T-42", "default.she 0 T-42"}));
        const auto requests = server.requests();
        for (size_t i = before; i < requests.size(); ++i) EXPECT_EQ(*requests[i].field("TFileData"), kDefaultEncoded);
        EXPECT_EQ(qvtest::sleeps(), std::vector<unsigned>{1});  // the pause before the closing call
    }
    // The closing call repeats the content; the server keeps the first piece.
    EXPECT_EQ(server.received_file("default.she"), kDefaultSchedule);
}

TEST_F(ScheduleUploadTest, ScheduleFileInPieces) {
    struct Case {
        size_t size;
        std::vector<std::string> orders;
    };
    // The sizes sit around a piece length of 8190 bytes: 8190 fits in piece 1, 8191 leaves one
    // byte for piece 2, and 20000 makes 8190 + 8190 + 3620, three pieces. Each list ends with the
    // closing 0.
    const Case cases[] = {{8190, {"1", "0"}}, {8191, {"1", "2", "0"}}, {20000, {"1", "2", "3", "0"}}};
    schedule("week.she");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Quotes, ampersands and line breaks make the encoding matter. The loop overshoots and
        // resize cuts to the exact size, possibly inside an element, so the upload has to treat
        // the content as plain bytes.
        std::string content = "<?xml version=\"1.0\"?><Schedule>";
        while (content.size() < c.size) content += "<Program name=\"Morning & more\"/>\n";
        content.resize(c.size);
        ASSERT_TRUE(qvtest::write_file("/mnt/system/media/week.she", content));
        const size_t before = server.requests().size();
        qvtest::reset_sleeps();
        qvtest::Capture capture;
        GetScheduleFileAndSend(text("T-7"));
        capture.stop();
        std::string console = "GetScheduleFileAndSend\nScheduleFilePath:/mnt/system/media/week.she\n";
        std::vector<std::string> expected;
        // One console line is expected for each call, the closing one included.
        for (const std::string& order : c.orders) {
            expected.push_back("week.she " + order + " T-7");
            console += "[qvagent] SendScheduleDataToServer ok\n";
        }
        EXPECT_EQ(capture.out(), console);
        const auto got = calls(server);
        EXPECT_EQ(std::vector<std::string>(got.begin() + static_cast<long>(before), got.end()), expected);
        // Here the closing call is empty, unlike the default schedule's, which repeats its
        // content.
        EXPECT_EQ(*server.requests().back().field("TFileData"), "");
        // The same name is uploaded in each round, so equality also shows that piece 1 starts the
        // file afresh instead of adding to the previous round's.
        EXPECT_EQ(server.received_file("week.she"), content);
        EXPECT_EQ(qvtest::sleeps(), std::vector<unsigned>{1});
    }
}

TEST_F(ScheduleUploadTest, NullIdentifier) {
    // The file branch sends it as empty text, the default branch as a null string (no element).
    schedule("week.she");
    ASSERT_TRUE(qvtest::write_file("/mnt/system/media/week.she", "<?xml version=\"1.0\"?><Schedule/>"));
    GetScheduleFileAndSend(nullptr);
    schedule("");
    GetScheduleFileAndSend(nullptr);
    EXPECT_EQ(calls(server),
              (std::vector<std::string>{"week.she 1 ", "week.she 0 ", "default.she 1 -", "default.she 0 -"}));
}

TEST_F(ScheduleUploadTest, SystemPathUnsetOrTooLong) {
    schedule("week.she");
    ASSERT_TRUE(qvtest::write_file("/mnt/system/media/week.she", "<?xml version=\"1.0\"?><Schedule/>"));
    unsetenv("QV_SYSTEM_PATH");
    {
        qvtest::Capture capture;
        GetScheduleFileAndSend(text("T"));
        capture.stop();
        // The first 41 characters are the two opening lines, 23 and 18 long with their line
        // breaks. With the variable unset the path is printed empty.
        EXPECT_EQ(capture.out().substr(0, 41), "GetScheduleFileAndSend\nScheduleFilePath:\n");
    }
    // A long root whose path would have to be cut is never cut into another file's name.
    const std::string root = "/mnt/system" + std::string(240, '/');
    // The root has 11 + 240 = 251 characters and "/media/week.she" adds 15, giving 266, over the
    // 256 bytes. Repeated slashes name the same folder, so only the length is at issue.
    setenv("QV_SYSTEM_PATH", root.c_str(), 1);
    {
        qvtest::Capture capture;
        GetScheduleFileAndSend(text("T"));
        capture.stop();
        EXPECT_NE(capture.out().find("[qvagent] schedule path does not fit 256 bytes, the default schedule is sent\n"),
                  std::string::npos)
            << capture.out();
    }
    // A long root that still fits finds the file.
    const std::string fits = "/mnt/system" + std::string(200, '/');
    // 211 + 15 = 226 characters, which fits.
    setenv("QV_SYSTEM_PATH", fits.c_str(), 1);
    GetScheduleFileAndSend(text("T"));
    // The first pair comes from the unset variable, the second from the root that is too long, the
    // third from the one that fits.
    EXPECT_EQ(calls(server), (std::vector<std::string>{"default.she 1 T", "default.she 0 T", "default.she 1 T",
                                                       "default.she 0 T", "week.she 1 T", "week.she 0 T"}));
}

TEST_F(ScheduleUploadTest, SenderFetchesTheDeviceNameIntoTheBuffer) {
    char device[64] = "stale name";
    // Calling the sender directly means building the endpoint first, which a whole upload does for
    // itself.
    GetInfoSOAPInit();
    char* reply = SendScheduleDataToServer(device, text("U"), text("s.she"), 3, text("abc"));
    EXPECT_STREQ(reply, "ok");
    // The old text in the buffer is replaced by the platform's device name, and the request
    // carries that name too.
    EXPECT_STREQ(device, "S1");
    const auto r = server.requests().back();
    // The fields are compared as an ordered list, so a change in their order fails as well as a
    // change in a value.
    EXPECT_EQ(r.fields, (std::vector<std::pair<std::string, std::string>>{{"DeviceName", "S1"},
                                                                          {"TUID", "U"},
                                                                          {"TFileName", "s.she"},
                                                                          {"TFileData", "abc"},
                                                                          {"PackageOrder", "3"}}));
    // A failed call still gives "ok" after its five attempts.
    server.set_replies({"fault"});
    EXPECT_STREQ(SendScheduleDataToServer(device, text("U"), text("s.she"), 1, text("x")), "ok");
}

// The sender goes to the endpoint as its caller built it: an address handed
// over after that goes to the next upload, not into the middle of this one.
TEST_F(ScheduleUploadTest, SenderUsesTheEndpointItsCallerBuilt) {
    qvtest::HbServer later;
    char device[64] = {};
    GetInfoSOAPInit();
    // The order matters: the endpoint is already built from the fixture's address when this second
    // address arrives.
    GetInfoFunInit(text(later.address().c_str()));
    qvtest::Capture capture;
    EXPECT_STREQ(SendScheduleDataToServer(device, text("U"), text("s.she"), 2, text("abc")), "ok");
    capture.stop();
    EXPECT_EQ(capture.out(), "[qvagent] SendScheduleDataToServer ok\n");
    // The piece still reaches the first server, although the newer address was set before the
    // call.
    EXPECT_EQ(calls(server), (std::vector<std::string>{"s.she 2 U"}));
    EXPECT_TRUE(later.requests().empty());
    // The whole upload builds it once, at its start, from the address then.
    GetScheduleFileAndSend(text("T"));
    EXPECT_EQ(calls(later), (std::vector<std::string>{"default.she 1 T", "default.she 0 T"}));
    // The count stays at one, so nothing of the second upload went to the old address.
    EXPECT_EQ(calls(server).size(), 1u);
}

}  // namespace
