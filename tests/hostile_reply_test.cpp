// Servers that misbehave on purpose: every case ends in the sender's
// documented result (the success line, or five retry lines and the give-up)
// within the attempt bound, and the process's peak memory grows by at most
// 8 MiB whatever the server sends. Each sender meets each case in its own
// test process, so the peak is its own.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "server_link/report_call.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/files.h"
#include "support/hostile_server.h"
#include "support/own_clock.h"
#include "support/sim_state.h"
#include "support/text.h"

namespace {

using qvtest::HostileConnection;

using qvtest::text;

// Short limits so that the time-outs are seen in a fraction of a second.
constexpr int kScale = qvtest::kTimeScale;
constexpr qv::AttemptLimits kTestLimits{300 * kScale, 250 * kScale, 800 * kScale};
// Each attempt ends within its total limit plus what it takes to give up.
constexpr auto kAttemptSlack = std::chrono::milliseconds(2000 * kScale);
constexpr long long kMemoryBound = (8LL << 20) * qvtest::kMemoryScale;

// A sender under test: one line each, so that a new sender joins every case.
struct Sender {
    const char* name;
    const char* operation;
    std::function<std::string()> call;  // what the sender hands back ("" for nothing)
    const char* success;                // its success line's beginning
    const char* retry;                  // its retry line's beginning
    const char* succeeded;              // what it hands back on success; nullptr: the reply's Status
    const char* given_up;               // what it hands back after five failures
};

const Sender kSenders[] = {
    {"storage", "StorageInfoService",
     [] {
         GetStorageInfoAndSend(text("H1"));
         return std::string();
     },
     "[qvagent] Send Storage Info ok\n", "[qvagent] GetStorageInfoAndSend() Retry: ", "", ""},
    {"all_logs", "GetPlayerAllLogs", [] { return std::string(SendPlayerAllLogsFlagToServer(text("H1"), 1)); },
     "[qvagent] Send Player All Logs Flag ok, ret = ", "[qvagent] SendPlayerAllLogsFlagToServer() Retry: ", nullptr,
     "ok"},
    // One piece of an event-log upload: the reply is not looked at beyond its success.
    {"log_piece", "FileTransferService",
     [] { return std::string(SendSysLogDataToServer(text("H1"), text("eventlog_H1_7.xml"), 1, text("%3C%3Fxml"))); },
     "[qvagent] Send System Log Info eventlog_H1_7.xml ok\n", "[qvagent] SendSysLogDataToServer() Retry: ", "ok", "ok"},
};

// The opening of a valid reply up to the Status text, and its closing.
std::string opening(const std::string& op) {
    const std::string whole = qvtest::envelope(op, "<" + op + "Result><Status>@</Status></" + op + "Result>");
    return whole.substr(0, whole.find('@'));
}
std::string closing(const std::string& op) {
    const std::string whole = qvtest::envelope(op, "<" + op + "Result><Status>@</Status></" + op + "Result>");
    return whole.substr(whole.find('@') + 1);
}
std::string sized(const std::string& body) {
    return qvtest::http_head("Content-Length: " + std::to_string(body.size()) + "\r\n") + body;
}
std::string repeat(const std::string& piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}
std::string chunk(const std::string& data) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}
// A whole reply under another status code.
std::string with_status(const std::string& code, const std::string& op) {
    const std::string reply = qvtest::reply_with_status(op, "OK");
    return "HTTP/1.1 " + code + reply.substr(reply.find(' ', reply.find(' ') + 1));
}
// A reply without headers, whose end is the server's close, of exactly `total`
// bytes: blanks between the Status and its parent's end make up the size.
std::string unsized_of(size_t total, const std::string& op) {
    const std::string head = "HTTP/1.1 200 OK\r\n\r\n", close = closing(op);
    const size_t after_status = close.find('>') + 1;
    const std::string fixed = head + opening(op) + "OK" + close;
    return head + opening(op) + "OK" + close.substr(0, after_status) + std::string(total - fixed.size(), ' ') +
           close.substr(after_status);
}
std::string with_result(const std::string& op, const std::string& result_inside) {
    return sized(qvtest::envelope(op, "<" + op + "Result>" + result_inside + "</" + op + "Result>"));
}

struct Case {
    const char* name;
    std::function<void(HostileConnection&, const std::string& op)> script;
    const char* status;  // the Status handed back on success; nullptr: every attempt fails
};

const Case kCases[] = {
    {"body_100MB_true_length",
     [](HostileConnection& c, const std::string& op) {
         c.send(qvtest::http_head("Content-Length: 104857600\r\n") + opening(op));
         c.stream(std::string(65536, 'x'), 104857600);
     },
     nullptr},
    {"endless_chunked_body",
     [](HostileConnection& c, const std::string& op) {
         c.send(qvtest::http_head("Transfer-Encoding: chunked\r\n") + chunk(opening(op)));
         c.stream(chunk(std::string(8192, 'x')), 0);
     },
     nullptr},
    {"length_larger_than_sent_held_open",
     [](HostileConnection& c, const std::string& op) {
         c.send(qvtest::http_head("Content-Length: 5000\r\n") + opening(op));
         c.hold_open();
     },
     nullptr},
    // The declared length decides at the limit: one of exactly 65,536 bytes is
    // taken (the short reply behind it reads whole when the server closes),
    // one byte more refuses the reply as soon as the header is seen.
    {"length_at_the_limit",
     [](HostileConnection& c, const std::string& op) {
         c.send(qvtest::http_head("Content-Length: 65536\r\n") + opening(op) + "OK" + closing(op));
     },
     "OK"},
    {"length_one_over_the_limit",
     [](HostileConnection& c, const std::string& op) {
         c.send(qvtest::http_head("Content-Length: 65537\r\n") + opening(op) + "OK" + closing(op));
     },
     nullptr},
    {"length_minus_one",
     [](HostileConnection& c, const std::string& op) {
         c.send(qvtest::http_head("Content-Length: -1\r\n") + opening(op) + "OK" + closing(op));
     },
     nullptr},
    {"length_20_digits",
     [](HostileConnection& c, const std::string& op) {
         c.send(qvtest::http_head("Content-Length: 18446744073709551616\r\n") + opening(op) + "OK" + closing(op));
         c.stream(std::string(65536, 'x'), 0);
     },
     nullptr},
    // 2^64 plus the body's length: a parser that wraps would take it for the body's length.
    {"length_20_digits_wrapping_to_the_body",
     [](HostileConnection& c, const std::string& op) {
         const std::string body = opening(op) + "OK" + closing(op);
         c.send(qvtest::http_head("Content-Length: 18446744073709" + std::to_string(551616 + body.size()) + "\r\n") +
                body);
     },
     nullptr},
    // Without a length, the whole reply is read up to 65,536 bytes, never beyond.
    {"unsized_reply_of_65536_bytes", [](HostileConnection& c, const std::string& op) { c.send(unsized_of(65536, op)); },
     "OK"},
    {"unsized_reply_of_65537_bytes", [](HostileConnection& c, const std::string& op) { c.send(unsized_of(65537, op)); },
     nullptr},
    // A status code is three digits; 999 is an HTTP error, 1000 is none either.
    {"status_999", [](HostileConnection& c, const std::string& op) { c.send(with_status("999", op)); }, nullptr},
    {"status_1000", [](HostileConnection& c, const std::string& op) { c.send(with_status("1000", op)); }, nullptr},
    // A request line where the status line belongs is no reply.
    {"request_line_instead_of_status",
     [](HostileConnection& c, const std::string& op) {
         const std::string body = opening(op) + "OK" + closing(op);
         c.send(
             "POST /qvserver/doruzavaravi.asmx HTTP/1.1\r\nContent-Type: text/xml; charset=utf-8\r\n"
             "Content-Length: " +
             std::to_string(body.size()) + "\r\n\r\n" + body);
     },
     nullptr},
    {"status_299", [](HostileConnection& c, const std::string& op) { c.send(with_status("299", op)); }, "OK"},
    {"one_byte_at_a_time",
     [](HostileConnection& c, const std::string& op) { c.drip(qvtest::reply_with_status(op, "OK"), 100); }, nullptr},
    {"nested_100000_levels",
     [](HostileConnection& c, const std::string& op) {
         c.send(qvtest::http_head("Transfer-Encoding: chunked\r\n") + chunk(opening(op)));
         for (int i = 0; i < 100 && c.send(chunk(repeat("<a>", 1000))); ++i) {
         }
     },
     nullptr},
    // An element the reader does not know is skipped by a flat scan, however deep.
    {"nested_5000_levels_in_a_skipped_element",
     [](HostileConnection& c, const std::string& op) {
         c.send(with_result(op, "<Status>OK</Status>" + repeat("<a>", 5000) + repeat("</a>", 5000)));
     },
     "OK"},
    {"attributes_100000",
     [](HostileConnection& c, const std::string& op) {
         c.send(qvtest::http_head("Transfer-Encoding: chunked\r\n") +
                chunk(opening(op).substr(0, opening(op).size() - std::string("<Status>").size()) + "<Status"));
         for (int i = 0; i < 100000; i += 1000) {
             std::string attributes;
             for (int j = i; j < i + 1000; ++j) attributes += " a" + std::to_string(j) + "=\"\"";
             if (!c.send(chunk(attributes))) return;
         }
         c.send(chunk(">OK" + closing(op)) + chunk(""));
     },
     nullptr},
    {"attributes_filling_the_size",
     [](HostileConnection& c, const std::string& op) {
         std::string attributes;
         for (int i = 0; attributes.size() < 60000; ++i) attributes += " a" + std::to_string(i) + "=\"\"";
         c.send(with_result(op, "<Status" + attributes + ">OK</Status>"));
     },
     "OK"},
    {"header_line_1MB",
     [](HostileConnection& c, const std::string& op) {
         const std::string body = qvtest::reply_with_status(op, "OK");
         c.send("HTTP/1.1 200 OK\r\nX-Big: ");
         c.stream(std::string(65536, 'a'), 1 << 20);
         c.send("\r\n" + body.substr(body.find("\r\n") + 2));
     },
     nullptr},
    {"header_lines_10000",
     [](HostileConnection& c, const std::string& op) {
         const std::string body = qvtest::reply_with_status(op, "OK");
         c.send("HTTP/1.1 200 OK\r\n" + repeat("X-Line: v\r\n", 10000) + body.substr(body.find("\r\n") + 2));
     },
     nullptr},
    {"close_mid_status_line", [](HostileConnection& c, const std::string&) { c.send("HTTP/1.1 2"); }, nullptr},
    // Without a length the body ends where the server closes: a whole reply.
    {"no_headers",
     [](HostileConnection& c, const std::string& op) {
         c.send("HTTP/1.1 200 OK\r\n\r\n" + opening(op) + "bare" + closing(op));
     },
     "bare"},
    {"nul_in_text_ends_it",
     [](HostileConnection& c, const std::string& op) {
         c.send(sized(opening(op) + std::string("ab\0cd", 5) + closing(op)));
     },
     "ab"},
    {"invalid_utf8_in_text_arrives_reencoded",
     [](HostileConnection& c, const std::string& op) { c.send(sized(opening(op) + "\xff\xfe" + closing(op))); },
     "\xc3\xbf\xc3\xbe"},
    {"text_over_the_limit",
     [](HostileConnection& c, const std::string& op) {
         c.send(sized(opening(op) + std::string(static_cast<size_t>(qv::kReplyMaxText) + 1, 't') + closing(op)));
     },
     nullptr},
    {"response_element_100000_times",
     [](HostileConnection& c, const std::string& op) {
         const std::string one = "<" + op + "Response xmlns=\"http://tempuri.org/\"/>";
         c.send(qvtest::http_head("Transfer-Encoding: chunked\r\n") +
                chunk(opening(op) + "OK" + closing(op).substr(0, closing(op).find("</soap:Body>"))));
         for (int i = 0; i < 1000 && c.send(chunk(repeat(one, 100))); ++i) {
         }
     },
     nullptr},
    {"list_over_the_limit",
     [](HostileConnection& c, const std::string& op) {
         c.send(with_result(op, "<Status>OK</Status><Parameter>" +
                                    repeat("<string>p</string>", qv::kReplyMaxItems + 1) + "</Parameter>"));
     },
     nullptr},
    {"list_at_the_limit",
     [](HostileConnection& c, const std::string& op) {
         c.send(with_result(op, "<Status>OK</Status><Parameter>" + repeat("<string>p</string>", qv::kReplyMaxItems) +
                                    "</Parameter>"));
     },
     "OK"},
    {"huge_count",
     [](HostileConnection& c, const std::string& op) {
         c.send(with_result(op, "<Status>OK</Status><ContinueCMD>99999999999999999999</ContinueCMD>"));
     },
     nullptr},
    {"negative_count",
     [](HostileConnection& c, const std::string& op) {
         c.send(with_result(op, "<Status>OK</Status><ContinueCMD>-2147483648</ContinueCMD>"));
     },
     "OK"},
    {"huge_array_size",
     [](HostileConnection& c, const std::string& op) {
         c.send(with_result(op,
                            "<Status>OK</Status><Parameter xmlns:e=\"http://schemas.xmlsoap.org/soap/encoding/\" "
                            "e:arrayType=\"xsd:string[999999999]\"><string>p</string></Parameter>"));
     },
     "OK"},
    // Redirections are not followed: each attempt is one connection to the endpoint.
    {"redirect",
     [](HostileConnection& c, const std::string&) {
         c.send("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/elsewhere\r\nContent-Length: 0\r\n\r\n");
     },
     nullptr},
};

struct HostileReplyTest : ::testing::TestWithParam<std::tuple<size_t, size_t>> {};

TEST_P(HostileReplyTest, EndsInTheDocumentedResultWithinBounds) {
    const Sender& sender = kSenders[std::get<0>(GetParam())];
    const Case& c = kCases[std::get<1>(GetParam())];
    const std::string op = sender.operation;
    qvtest::HostileServer server([&](HostileConnection& connection) { c.script(connection, op); });
    qvtest::set_sim_state("device_name = H1\n");
    qvtest::reset_sleeps();
    GetInfoFunInit(text(server.address().c_str()));

    qvtest::reset_peak();
    const long long before = qvtest::current_rss();
    // The bound is held against the test thread's own clock, as the attempts'
    // limits are (below): a machine whose every core is busy delays the
    // attempt without making it wait for the server any longer.
    const long long start = qvtest::own_clock_ms();
    qvtest::Capture capture;
    const std::string handed_back = sender.call();
    capture.stop();
    const auto elapsed = std::chrono::milliseconds(qvtest::own_clock_ms() - start);
    const long long growth = qvtest::peak_rss() - before;

    const int attempts = c.status ? 1 : qv::kReportAttempts;
    if (c.status) {
        EXPECT_EQ(capture.out().rfind(sender.success, 0), 0u) << capture.out() << capture.err();
        EXPECT_EQ(qvtest::count(capture.out(), sender.retry), 0) << capture.out();
        EXPECT_EQ(handed_back, sender.succeeded != nullptr ? sender.succeeded : c.status);
    } else {
        EXPECT_EQ(qvtest::count(capture.out(), sender.retry), qv::kReportAttempts) << capture.out();
        EXPECT_EQ(capture.out().find(sender.success), std::string::npos) << capture.out();
        EXPECT_EQ(handed_back, sender.given_up);
        EXPECT_EQ(qvtest::sleeps(), std::vector<unsigned>(qv::kReportAttempts, 1));
    }
    EXPECT_EQ(server.connections(), attempts);
    EXPECT_LT(elapsed, attempts * (std::chrono::milliseconds(kTestLimits.total_ms) + kAttemptSlack));
    EXPECT_LE(growth, kMemoryBound) << "peak memory grew by " << growth << " bytes";
    RecordProperty("peak_growth_bytes", std::to_string(growth));
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<size_t, size_t>>& info) {
    return std::string(kSenders[std::get<0>(info.param)].name) + "_" + kCases[std::get<1>(info.param)].name;
}

INSTANTIATE_TEST_SUITE_P(Cases, HostileReplyTest,
                         ::testing::Combine(::testing::Range<size_t>(0, std::size(kSenders)),
                                            ::testing::Range<size_t>(0, std::size(kCases))),
                         case_name);

}  // namespace

// This program's reports run with the short limits, held against the
// calling thread's own clock: what an attempt may take is its own work and
// the server's silence, not the time a loaded machine keeps it from a processor.
qv::AttemptLimits qv::attempt_limits() { return kTestLimits; }
long long qv::attempt_clock_ms() { return qvtest::own_clock_ms(); }

// Every reply that fuzzing or a fault report found is kept under
// tests/fixtures/reply as SENDER-RESULT-WHAT.http (RESULT ok or fail) and
// served byte for byte.
namespace {

TEST(HostileReplyFixtures, EachEndsInItsDocumentedResult) {
    const std::string dir = QV_SOURCE_DIR "/tests/fixtures/reply";
    const std::vector<std::string> names = qvtest::file_names(dir);
    ASSERT_FALSE(names.empty());
    qvtest::set_sim_state("device_name = H1\n");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const Sender* sender = nullptr;
        for (const Sender& s : kSenders)
            if (name.rfind(std::string(s.name) + "-", 0) == 0) sender = &s;
        ASSERT_NE(sender, nullptr) << "fixture name does not begin with a sender";
        const std::string rest = name.substr(std::strlen(sender->name) + 1);
        const bool succeeds = rest.rfind("ok-", 0) == 0;
        ASSERT_TRUE(succeeds || rest.rfind("fail-", 0) == 0) << "fixture result is neither ok nor fail";
        const std::string bytes = qvtest::read_file(dir + "/" + name);
        qvtest::HostileServer server([&](HostileConnection& c) { c.send(bytes); });
        qvtest::reset_sleeps();
        GetInfoFunInit(text(server.address().c_str()));
        qvtest::Capture capture;
        sender->call();
        capture.stop();
        EXPECT_EQ(capture.out().find(sender->success) != std::string::npos, succeeds) << capture.out() << capture.err();
        EXPECT_EQ(qvtest::count(capture.out(), sender->retry), succeeds ? 0 : qv::kReportAttempts) << capture.out();
    }
}

}  // namespace
