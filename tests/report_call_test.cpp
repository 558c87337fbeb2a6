// The report call: which replies count as success, the retry frame, the
// endpoint, and attempts that must fail rather than hang or kill the host.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "server_link/report_call.h"
#include "soapStub.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/hb_server.h"
#include "support/millisecond_signals.h"
#include "support/text.h"

namespace {

using qvtest::text;

const qv::ReportLines kLines{"[test] Send ok", "[test] Retry: %d \n"};

// One GetPlayerFileList report whose reply a test can inspect.
struct Exchange {
    bool ok = false;
    std::string status = "<null>";
    int continue_cmd = -1;
    int parameters = -1;  // -1: no Parameter element
    std::vector<std::string> parameter_texts;
    std::string out, err;
};

Exchange exchange(const qv::AttemptLimits& limits = qv::kFieldLimits, char* file_list = text("a|b|")) {
    ns1__Player_USCOREFileList record;
    record.DeviceName = text("P1");
    record.PFLUID = text("1");
    record.UserGroup = text("g");
    record.FileList = file_list;
    _ns1__GetPlayerFileList request;
    request.PlayerFileList = &record;
    _ns1__GetPlayerFileListResponse response;
    Exchange result;
    qvtest::Capture capture;
    {
        qv::Report report(limits);
        result.ok = report.send(soap_call___ns1__GetPlayerFileList, request, response, kLines);
        if (const ns1__HBRespond* reply = response.GetPlayerFileListResult) {
            if (reply->Status) result.status = reply->Status;
            result.continue_cmd = reply->ContinueCMD;
            if (reply->Parameter) {
                result.parameters = reply->Parameter->__sizestring;
                for (int i = 0; i < reply->Parameter->__sizestring; ++i)
                    result.parameter_texts.push_back(reply->Parameter->string[i]);
            }
        }
    }
    result.out = capture.out();
    result.err = capture.err();
    return result;
}

struct ReportCallTest : ::testing::Test {
    qvtest::HbServer server;
    void SetUp() override {
        qvtest::reset_sleeps();
        GetInfoFunInit(text(server.address().c_str()));
    }
};

TEST_F(ReportCallTest, ReplyShapesThatSucceedOrFail) {
    struct Case {
        const char* reply;
        bool succeeds;
        const char* status;  // the reply's Status as read; "<null>" when absent
    };
    const Case cases[] = {
        {"ok", true, "OK"},
        {"ok:status=error", true, "error"},
        {"ok:nostatus=1", true, "<null>"},
        {"ok:status=", true, ""},
        {"ok:order=reverse,continue=7,status=insert", true, "insert"},
        {"ok:extra=1,status=skipped", true, "skipped"},
        {"ok:header=1", true, "OK"},
        {"prefixes", true, "OK"},
        {"soap12", true, "OK"},
        {"continue100", true, "OK"},
        {"chunked", true, "OK"},
        {"status:code=202", true, "OK"},
        {"status:code=400", true, "OK"},
        {"noresult", true, "<null>"},
        {"fault", false, "<null>"},
        {"fault12", false, "<null>"},
        {"mustunderstand", false, "<null>"},
        {"redirect", false, "<null>"},
        {"notfound", false, "<null>"},
        {"status:code=503", false, "<null>"},
        {"garbage", false, "<null>"},
        {"wrongop", false, "<null>"},
        {"wrongns", false, "<null>"},
        {"close-mid", false, "<null>"},
        // The generated reader expects the response as the Body's first entry.
        {"ok:bodyfirst=1", false, "<null>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        server.set_replies({c.reply});
        Exchange e = exchange();
        EXPECT_EQ(e.ok, c.succeeds) << e.err;
        if (c.succeeds) {
            EXPECT_EQ(e.status, c.status);
            EXPECT_EQ(e.out, "[test] Send ok\n");
            EXPECT_EQ(e.err, "");
        } else {
            EXPECT_EQ(qvtest::count(e.out, "[test] Retry: "), 5) << e.out;
            EXPECT_EQ(e.out.find("Send ok"), std::string::npos);
        }
    }
}

TEST_F(ReportCallTest, ReplyFieldsInAnyOrderAndParameterLists) {
    struct Case {
        const char* reply;
        int parameters;
        int continue_cmd;
    };
    const Case cases[] = {
        {"ok:continue=3,params=a|b|c", 3, 3},
        {"ok:continue=4,params=", 0, 4},
        {"ok:continue=5", -1, 5},
        {"ok:order=reverse,continue=6,params=x|y|z", 3, 6},
        {"ok:nocontinue=1,params=x", 1, 0},
        {"ok:extra=1,continue=8,params=p|q", 2, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        server.set_replies({c.reply});
        Exchange e = exchange();
        ASSERT_TRUE(e.ok) << e.err;
        EXPECT_EQ(e.parameters, c.parameters);
        EXPECT_EQ(e.continue_cmd, c.continue_cmd);
    }
    server.set_replies({"ok:params=a|b|c"});
    EXPECT_EQ(exchange().parameter_texts, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ReportCallTest, ServerAnsweringAtTheThirdAttempt) {
    server.set_replies({"fault", "fault", "ok"});
    Exchange e = exchange();
    EXPECT_TRUE(e.ok);
    EXPECT_EQ(e.out, "[test] Retry: 1 \n[test] Retry: 2 \n[test] Send ok\n");
    EXPECT_EQ(qvtest::count(e.err, "Server was unable to process request."), 2) << e.err;
    EXPECT_EQ(qvtest::sleeps(), (std::vector<unsigned>{1, 1}));
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(ReportCallTest, UnreachableServerCostsFiveAttemptsAndFivePauses) {
    GetInfoFunInit(text("127.0.0.1:1"));
    Exchange e = exchange();
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.out, "[test] Retry: 1 \n[test] Retry: 2 \n[test] Retry: 3 \n[test] Retry: 4 \n[test] Retry: 5 \n");
    EXPECT_EQ(qvtest::count(e.err, "Connection refused"), 5) << e.err;
    EXPECT_EQ(qvtest::sleeps(), (std::vector<unsigned>(5, 1)));
}

// The one test that waits for real: the pause after a failed attempt lasts a second.
TEST_F(ReportCallTest, RetryPauseIsARealSecond) {
    server.set_replies({"fault", "ok"});
    qvtest::use_real_sleep(true);
    auto start = std::chrono::steady_clock::now();
    Exchange e;
    {
        // The host's signals cut the sleep short; the pause still lasts its second.
        qvtest::MillisecondSignals signals;
        e = exchange();
    }
    auto elapsed = std::chrono::steady_clock::now() - start;
    qvtest::use_real_sleep(false);
    EXPECT_TRUE(e.ok);
    EXPECT_GE(elapsed, std::chrono::milliseconds(1000));
    EXPECT_GT(qvtest::MillisecondSignals::delivered(), 0);
}

// An interrupted connect, send or receive resumes with the time left: no
// attempt fails because of a signal. At least kReports reports, and on
// until more than kReports signals came: on a loaded machine expirations of
// the timer merge into one signal.
TEST_F(ReportCallTest, SignalsEveryMillisecondCostNoAttempt) {
    constexpr int kReports = 100;
    constexpr int kMostReports = 5000;
    int reports = 0;
    int first_time = 0;
    {
        qvtest::MillisecondSignals signals;
        for (; reports < kReports || (qvtest::MillisecondSignals::delivered() <= kReports && reports < kMostReports);
             ++reports) {
            Exchange e = exchange();
            if (e.ok && e.out == "[test] Send ok\n")
                ++first_time;
            else
                ADD_FAILURE() << "report " << reports << ":\n" << e.out << e.err;
        }
    }
    EXPECT_EQ(first_time, reports);
    EXPECT_EQ(server.requests().size(), static_cast<size_t>(reports));
    EXPECT_GT(qvtest::MillisecondSignals::delivered(), kReports);
    EXPECT_TRUE(qvtest::sleeps().empty());
}

TEST_F(ReportCallTest, EmptyAddressFailsEveryAttemptWithoutTouchingTheConsoleStreams) {
    GetInfoFunInit(text(""));
    // A request written to standard output or a reply read from standard
    // input would show here: stdin holds a valid-looking reply.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const char fake_reply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(write(pipe_fds[1], fake_reply, sizeof fake_reply - 1), static_cast<ssize_t>(sizeof fake_reply - 1));
    int saved_stdin = dup(0);
    dup2(pipe_fds[0], 0);
    Exchange e = exchange();
    dup2(saved_stdin, 0);
    close(saved_stdin);
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(e.out.find("<?xml"), std::string::npos) << e.out;
    EXPECT_EQ(qvtest::count(e.out, "[test] Retry: "), 5);
    EXPECT_EQ(qvtest::count(e.err, "No server address"), 5) << e.err;
    fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
    char left[sizeof fake_reply];
    EXPECT_EQ(read(pipe_fds[0], left, sizeof left), static_cast<ssize_t>(sizeof fake_reply - 1));
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ReportCallTest, AddressLengthLimit) {
    const std::string fits(31, 'a');
    EXPECT_STREQ(GetInfoFunInit(text(fits.c_str())), fits.c_str());
    EXPECT_EQ(GetInfoSOAPInit(),
              static_cast<int>(std::strlen("http://") + 31 + std::strlen("/qvserver/doruzavaravi.asmx")));
    const std::string too_long(32, 'a');
    qvtest::Capture capture;
    char* kept = GetInfoFunInit(text(too_long.c_str()));
    capture.stop();
    EXPECT_STREQ(kept, "");
    EXPECT_EQ(kept, m_SerevrIP);
    EXPECT_NE(capture.out().find("refused"), std::string::npos);
    EXPECT_STREQ(GetInfoFunInit(nullptr), "");
}

TEST_F(ReportCallTest, EachReportGoesToTheAddressSetBeforeIt) {
    qvtest::HbServer other;
    EXPECT_TRUE(exchange().ok);
    GetInfoFunInit(text(other.address().c_str()));
    EXPECT_TRUE(exchange().ok);
    EXPECT_EQ(server.requests().size(), 1u);
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_NE(other.requests()[0].raw.find("Host: " + other.address() + "\r\n"), std::string::npos);
}

// A server that resets the connection while a large request is still being
// written must cost failed attempts, not a SIGPIPE that ends the host.
TEST_F(ReportCallTest, ResetDuringALargeRequestIsAFailedAttemptNotASignal) {
    std::signal(SIGPIPE, SIG_DFL);
    server.set_replies({"reset"});
    std::string big(4 << 20, 'x');
    Exchange e = exchange(qv::kFieldLimits, big.data());
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(qvtest::count(e.out, "[test] Retry: "), 5);
}

// Send buffers of 64 KiB at most in the sandbox's own network namespace, so
// that a large request is still going out when the server answers or resets.
bool small_send_buffers() {
    std::FILE* wmem = std::fopen("/proc/sys/net/ipv4/tcp_wmem", "w");
    if (wmem == nullptr) {
        ADD_FAILURE() << std::strerror(errno);
        return false;
    }
    const bool written = std::fputs("4096 16384 65536\n", wmem) > 0;
    return std::fclose(wmem) == 0 && written;
}

// A server that ends its side and then closes with the request unread: the
// next send meets EPIPE (not a reset), again a failed attempt and no signal.
TEST_F(ReportCallTest, HalfCloseDuringALargeRequestIsAFailedAttemptNotASignal) {
    // With the default buffers the whole request can fit in them before the
    // server's reset comes back, and the attempt then ends at the reply.
    ASSERT_TRUE(small_send_buffers());
    std::signal(SIGPIPE, SIG_DFL);
    server.set_replies({"halfclose"});
    std::string big(4 << 20, 'x');
    Exchange e = exchange(qv::kFieldLimits, big.data());
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(qvtest::count(e.out, "[test] Retry: "), 5);
    EXPECT_EQ(qvtest::count(e.err, "Broken pipe"), 5) << e.err;
}

// A request far larger than the socket's send buffer goes out in many sends
// and arrives whole, byte for byte. The sandbox's own network namespace gets
// small send buffers (64 KiB at most), so that sends end inside the parts.
TEST_F(ReportCallTest, RequestOfFourMegabytesArrivesWhole) {
    ASSERT_TRUE(small_send_buffers());
    std::string big(4 << 20, ' ');
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    // Ten seconds are ample for it on loopback; a send that loses its place ends sooner than the field's limits.
    Exchange e = exchange({5000, 10000, 10000}, big.data());
    EXPECT_TRUE(e.ok) << e.out << e.err;
    const std::vector<qvtest::HbRequest> requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const qvtest::HbRequest& r = requests[0];
    EXPECT_EQ(r.xml_error, "");
    ASSERT_NE(r.field("FileList"), nullptr);
    EXPECT_TRUE(*r.field("FileList") == big) << r.field("FileList")->size();
}

// Signals every millisecond interrupt the wait for a silent server: the wait
// resumes with what is left of the attempt, not of the idle limit, so every
// attempt still ends at its total limit.
TEST_F(ReportCallTest, SignalsDoNotStretchAnAttemptPastItsTotalLimit) {
    server.set_replies({"silent"});
    const qv::AttemptLimits limits{300, 20000, 400};
    const auto start = std::chrono::steady_clock::now();
    Exchange e;
    {
        qvtest::MillisecondSignals signals;
        e = exchange(limits);
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(qvtest::count(e.out, "[test] Retry: "), 5);
    EXPECT_EQ(server.requests().size(), 5u);
    EXPECT_LT(elapsed, 5 * std::chrono::milliseconds(limits.total_ms + 2000));
}

TEST_F(ReportCallTest, SilentServerFailsTheAttemptAtTheTimeLimit) {
    server.set_replies({"silent"});
    Exchange e = exchange({200, 100, 2000});
    EXPECT_FALSE(e.ok);
    EXPECT_EQ(qvtest::count(e.out, "[test] Retry: "), 5);
    EXPECT_EQ(qvtest::count(e.err, "Connection timed out"), 5) << e.err;
    EXPECT_EQ(server.requests().size(), 5u);
}

TEST_F(ReportCallTest, ServerStallingMidReplyFailsTheAttempt) {
    server.set_replies({"close-mid"});
    EXPECT_FALSE(exchange({200, 100, 2000}).ok);
}

}  // namespace
