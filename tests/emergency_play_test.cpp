// Emergency-text feed and play-state reports as the server received them.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <utility>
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

using Fields = std::vector<std::pair<std::string, std::string>>;

// Writes an emergency feed to a fixed path or sets the simulated player state, calls the library
// and compares what reached the test server with the fields expected. The fixture points the
// library at its own server before each test, put_feed prepares the feed, and emergency_report
// runs one send and hands back its fields. The server keeps earlier requests, so checks look at
// the newest one or at how the count grew.
const char kFeed[] = "/tmp/et.rss";

using qvtest::text;

std::string channel(const std::string& children) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<rss version=\"2.0\"><channel>" + children +
           "</channel></rss>\n";
}

struct EmergencyPlayTest : ::testing::Test {
    qvtest::HbServer server;
    void SetUp() override {
        qvtest::reset_sleeps();
        GetInfoFunInit(text(server.address().c_str()));
        qvtest::set_sim_state("device_name = E1\n");
    }
    // A null pointer means no feed at all, while an empty string makes an empty file; the table
    // needs both. Removing first also clears anything else at the path, such as the pipe another
    // test leaves there.
    void put_feed(const std::string* content) {
        std::remove(kFeed);
        if (content) qvtest::write_file(kFeed, *content);
    }
    // ASSERT cannot be used in a function that returns a value, so a failed send is recorded by
    // EXPECT, and the empty check keeps back() from running on an empty list.
    Fields emergency_report() {
        size_t before = server.requests().size();
        qvtest::Capture capture;
        GetEmergencyInfo();
        capture.stop();
        EXPECT_EQ(capture.out(), "[qvagent] Send Emergency Info ok\n");
        auto requests = server.requests();
        EXPECT_EQ(requests.size(), before + 1);
        if (requests.empty()) return {};
        EXPECT_EQ(requests.back().operation, "EmergencyService");
        return requests.back().fields;
    }
};

// Vectors are compared, so the order of the fields matters as well as their values. E1 is the name
// SetUp puts in the simulated state.
Fields emergency(const char* on, const std::string& message, const char* ttl) {
    return {{"DeviceName", "E1"}, {"EmergencyTextOnOff", on}, {"EmergencyText", message}, {"EmergencyTextTTL", ttl}};
}

TEST_F(EmergencyPlayTest, FeedCases) {
    const std::string long_title(300, 't');
    // 254 ASCII bytes then a two-byte character: the cut at 255 bytes would split it.
    const std::string utf8_title = std::string(254, 'u') + "\xc3\xa9" + "tail";
    struct Case {
        const char* name;
        std::string feed;  // "<none>": no file
        Fields fields;
    };
    // The switch follows whether the file loads as XML, not whether it holds a message: another
    // root still gives "1" with no text, an unclosed title gives "0". A ttl keeps at most seven
    // bytes, so "123456789" becomes 1234567, while "30 minutes" still gives 30 because its digits
    // come first.
    const Case cases[] = {
        {"no file", "<none>", emergency("0", "", "0")},
        {"title and ttl", channel("<title>Evacuate now</title><ttl>30</ttl>"), emergency("1", "Evacuate now", "30")},
        {"title only", channel("<title>Stay calm</title>"), emergency("1", "Stay calm", "0")},
        {"empty channel", channel(""), emergency("1", "", "0")},
        {"ttl with unit", channel("<ttl>15min</ttl>"), emergency("1", "", "15")},
        {"ttl not a number", channel("<title>x</title><ttl>abc</ttl>"), emergency("1", "x", "0")},
        {"negative ttl", channel("<ttl>-5</ttl>"), emergency("1", "", "-5")},
        {"nested title ignored", channel("<item><title>Item text</title></item>"), emergency("1", "", "0")},
        {"channel title beside nested one", channel("<item><title>Item text</title></item><title>Channel text</title>"),
         emergency("1", "Channel text", "0")},
        {"later title and ttl win", channel("<title>first</title><ttl>1</ttl><title>second</title><ttl>2</ttl>"),
         emergency("1", "second", "2")},
        {"empty elements change nothing", channel("<title>kept</title><ttl>9</ttl><title/><ttl></ttl>"),
         emergency("1", "kept", "9")},
        {"names are case-sensitive", channel("<Title>no</Title><TTL>7</TTL>"), emergency("1", "", "0")},
        {"entities decoded", channel("<title>Fire &amp; smoke &lt;now&gt;</title>"),
         emergency("1", "Fire & smoke <now>", "0")},
        {"cdata title", channel("<title><![CDATA[Exit <left>]]></title>"), emergency("1", "Exit <left>", "0")},
        {"utf-8 title", channel("<title>Sortie \xc3\xa0 gauche</title>"),
         emergency("1", "Sortie \xc3\xa0 gauche", "0")},
        {"malformed", "<rss><channel><title>broken</channel>", emergency("0", "", "0")},
        {"empty file", "", emergency("0", "", "0")},
        {"root is not rss", "<feed><channel><title>x</title></channel></feed>", emergency("1", "", "0")},
        {"rss without channel", "<rss><title>x</title></rss>", emergency("1", "", "0")},
        {"title over 255 is cut", channel("<title>" + long_title + "</title>"),
         emergency("1", long_title.substr(0, 255), "0")},
        {"cut keeps utf-8 whole", channel("<title>" + utf8_title + "</title>"),
         emergency("1", std::string(254, 'u'), "0")},
        {"ttl over 7 is cut", channel("<ttl>123456789</ttl>"), emergency("1", "", "1234567")},
        {"long ttl keeps its number", channel("<ttl>30 minutes</ttl>"), emergency("1", "", "30")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        put_feed(c.feed == "<none>" ? nullptr : &c.feed);
        EXPECT_EQ(emergency_report(), c.fields);
    }
}

TEST_F(EmergencyPlayTest, FeedPathThatIsNotARegularFileReadsAsNoFeed) {
    std::remove(kFeed);
    // A directory and a pipe both exist at the path, so a check for existence alone would not tell
    // them from a feed.
    ASSERT_EQ(mkdir(kFeed, 0755), 0);
    EXPECT_EQ(emergency_report(), emergency("0", "", "0"));
    ASSERT_EQ(rmdir(kFeed), 0);
    // Nobody writes this pipe: opening it must not wait for a writer.
    ASSERT_EQ(mkfifo(kFeed, 0644), 0);
    EXPECT_EQ(emergency_report(), emergency("0", "", "0"));
}

TEST_F(EmergencyPlayTest, ReaderLeavesBuffersAloneWhenTheFeedDoesNotLoad) {
    std::remove(kFeed);
    // The sizes hold 255 and 7 bytes plus the terminating NUL, the same limits as in the cut cases
    // above. The starting texts differ from the feed's, so a write on failure would show.
    char message[256] = "caller text";
    char ttl[8] = "77";
    EXPECT_EQ(GetETStatus(message, ttl), 0);
    EXPECT_STREQ(message, "caller text");
    EXPECT_STREQ(ttl, "77");

    const std::string feed = channel("<title>Now</title><ttl>5</ttl>");
    put_feed(&feed);
    EXPECT_EQ(GetETStatus(message, ttl), 1);
    EXPECT_STREQ(message, "Now");
    EXPECT_STREQ(ttl, "5");
}

TEST_F(EmergencyPlayTest, PlayStateIsSentUnchanged) {
    for (const char* state : {"0", "1", "2", "-1"}) {
        SCOPED_TRACE(state);
        // E2 differs from the name set in SetUp, so the report has to take it from the state as it
        // is now. "2" and "-1" show that the value is not reduced to on or off.
        qvtest::set_sim_state(std::string("device_name = E2\nplay_status = ") + state + "\n");
        qvtest::Capture capture;
        GetPlayerPlayInfo();
        capture.stop();
        EXPECT_EQ(capture.out(), "[qvagent] Send PlayerPlay Info ok\n");
        auto requests = server.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back().operation, "PlayerPlayService");
        EXPECT_EQ(requests.back().fields, (Fields{{"DeviceName", "E2"}, {"PlayerPlayStartStop", state}}));
    }
}

TEST_F(EmergencyPlayTest, SendersUseTheGivenDeviceName) {
    qvtest::Capture capture;
    GetEmergencyInfoAndSend(text("caller"));
    GetPlayerPlayInfoAndSend(text("caller"));
    capture.stop();
    auto requests = server.requests();
    // The fixture and its server are new for each test, so two requests mean one from each sender.
    // The state still says E1, so "caller" can only come from the argument.
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        ASSERT_NE(r.field("DeviceName"), nullptr) << r.operation;
        EXPECT_EQ(*r.field("DeviceName"), "caller") << r.operation;
    }
}

}  // namespace
