// Hostile emergency-text feeds: every fixture (tests/fixtures/feed, named
// on-WHAT.rss or off-WHAT.rss by the reader's result) and feeds too large or
// too deep end in the reader's documented result, quickly and in bounded
// memory, with the caller's buffers never written past their ends.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "support/files.h"
#include "support/hostile_server.h"

namespace {

// Builds feeds in memory, writes each to the one path below and runs GetETStatus on it, then
// checks the return value, both output buffers, the time and the memory growth. Both tests go
// through read_feed, which also checks the guard bytes; the first generates feeds at and around
// the limits, the second replays the stored fixtures. Because the path is shared, each feed
// overwrites the last, and each test removes the file when it ends.
const char kFeed[] = "/tmp/et.rss";
constexpr size_t kFeedMaxBytes = 65536;  // the reader's size limit
constexpr int kMaxDepth = 64;            // TinyXML's nesting limit (patches/tinyxml)
constexpr long long kMemoryBound = (8LL << 20) * qvtest::kMemoryScale;
constexpr auto kReadBound = std::chrono::seconds(2 * qvtest::kTimeScale);

struct Read {
    int on;
    std::string text, ttl;
    long long growth;
    std::chrono::steady_clock::duration elapsed;
};

// GetETStatus on the feed, its buffers between guard bytes.
Read read_feed(const std::string& content) {
    EXPECT_TRUE(qvtest::write_file(kFeed, content));
    char text[16 + 256 + 16], ttl[16 + 8 + 16];
    std::memset(text, 'G', sizeof text);
    std::memset(ttl, 'G', sizeof ttl);
    // The reader's own areas start as empty text and "0", which is also what a refused feed must
    // leave in them.
    std::memset(text + 16, 0, 256);
    std::memset(ttl + 16, 0, 8);
    ttl[16] = '0';
    qvtest::reset_peak();
    // The feed string is already in memory here, so even the 100 MB case counts only what the call
    // itself adds.
    const long long before = qvtest::current_rss();
    const auto start = std::chrono::steady_clock::now();
    const int on = GetETStatus(text + 16, ttl + 16);
    // Braced initialisers run left to right, so the peak is taken after the call and the elapsed
    // time includes these copies.
    Read r{on, text + 16, ttl + 16, qvtest::peak_rss() - before, std::chrono::steady_clock::now() - start};
    EXPECT_EQ(std::string(text, 16), std::string(16, 'G'));
    EXPECT_EQ(std::string(text + 16 + 256, 16), std::string(16, 'G'));
    EXPECT_EQ(std::string(ttl, 16), std::string(16, 'G'));
    EXPECT_EQ(std::string(ttl + 16 + 8, 16), std::string(16, 'G'));
    return r;
}

std::string repeat(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// A feed whose title sits `depth` levels deep (rss and channel count).
std::string nested(int depth) {
    return "<rss><channel>" + repeat("<a>", depth - 3) + "<title>deep</title>" + repeat("</a>", depth - 3) +
           "<title>T</title></channel></rss>";
}

std::string padded_to(size_t size) {
    std::string feed = "<rss><channel><title>T</title></channel></rss>";
    // The 7 is the length of the comment marks: for 65536 bytes, 46 of feed and 7 of marks leave
    // 65483 of padding.
    feed.insert(feed.find("</channel>"), "<!--" + std::string(size - feed.size() - 7, 'p') + "-->");
    return feed;
}

TEST(HostileFeed, TooLargeOrTooDeepCannotBeRead) {
    struct Case {
        const char* name;
        std::string feed;
        int on;
    };
    // The 9,000-level feed is 63,044 bytes, under the size limit, so only its depth can refuse it.
    // The last case has 16,368 empty elements and comes to 65,518 bytes.
    const Case cases[] = {
        {"nested 100,000 levels",
         "<rss><channel>" + repeat("<a>", 100000) + repeat("</a>", 100000) + "</channel></rss>", 0},
        {"nested 9,000 levels within the size", nested(9000), 0},
        {"nested at the depth limit", nested(kMaxDepth), 1},
        {"nested one level past it", nested(kMaxDepth + 1), 0},
        {"at the size limit", padded_to(kFeedMaxBytes), 1},
        {"one byte over it", padded_to(kFeedMaxBytes + 1), 0},
        {"100 MB", padded_to(100 << 20), 0},
        {"elements filling the size",
         "<rss><channel>" + repeat("<x/>", (kFeedMaxBytes - 64) / 4) + "<title>T</title></channel></rss>", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Read r = read_feed(c.feed);
        EXPECT_EQ(r.on, c.on);
        EXPECT_EQ(r.text, c.on ? "T" : "");
        EXPECT_EQ(r.ttl, "0");
        EXPECT_LT(r.elapsed, kReadBound);
        EXPECT_LE(r.growth, kMemoryBound) << "peak memory grew by " << r.growth << " bytes";
    }
    std::remove(kFeed);
}

TEST(HostileFeed, FixturesEndInTheirDocumentedResult) {
    const std::string dir = QV_SOURCE_DIR "/tests/fixtures/feed";
    const std::vector<std::string> names = qvtest::file_names(dir);
    // An empty directory would otherwise pass without checking anything.
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const bool on = name.rfind("on-", 0) == 0;
        ASSERT_TRUE(on || name.rfind("off-", 0) == 0) << "fixture result is neither on nor off";
        const Read r = read_feed(qvtest::read_file(dir + "/" + name));
        EXPECT_EQ(r.on, on ? 1 : 0);
        if (!on) {
            EXPECT_EQ(r.text, "");
            EXPECT_EQ(r.ttl, "0");
        }
    }
    std::remove(kFeed);
}

}  // namespace
