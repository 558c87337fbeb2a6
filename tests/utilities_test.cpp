// Zero-filled blocks, list releases, the heartbeat time log and the small
// text utilities.
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "support/files.h"
#include "support/fixed_clock.h"
#include "support/text.h"

namespace {

// Exercises the agent's small helpers: zeroed allocation, list release, two-digit numbers,
// upper-casing, and the local time text that the heartbeat log lines carry. The fixture sets the
// time zone and the clock and deletes the log before each test, so tests do not depend on their
// order. Time tests set the clock first and then call the helper that reads it. Two helpers hand
// back one reused buffer, so a result must be compared before the next call overwrites it.
const char kTimeLog[] = "/tmp/HBMessage.txt";

struct UtilitiesTest : ::testing::Test {
    void SetUp() override {
        setenv("TZ", "UTC0", 1);
        // The C library picks up a changed TZ for certain only through tzset(), so the call has to
        // follow setenv().
        tzset();
        qvtest::set_clock(0);
        // std::remove also deletes an empty directory, which is what
        // WriteTimeStampFailsWithoutALog leaves at this path; left there, it would make later log
        // tests fail.
        std::remove(kTimeLog);
    }
    // Only the clock is set back here; the zone and the log stay as the test left them until the
    // next SetUp.
    void TearDown() override { qvtest::set_clock(0); }
};

TEST_F(UtilitiesTest, NodeMallocGivesZeroedBlocksEvenFromReusedMemory) {
    for (int size : {1, 16, 100, 528, 4096}) {
        SCOPED_TRACE(size);
        // Leave a dirty block of the same size for the allocator to hand out again.
        void* dirty = std::malloc(static_cast<size_t>(size));
        ASSERT_NE(dirty, nullptr);
        // The fill is nonzero, so a reused block that was not cleared shows up in the byte check
        // below.
        std::memset(dirty, 0xA5, static_cast<size_t>(size));
        std::free(dirty);
        auto* block = static_cast<unsigned char*>(node_malloc(size));
        ASSERT_NE(block, nullptr);
        for (int i = 0; i < size; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
        node_free(block);
    }
    // Converted to size_t, -1 would be the largest possible size; null is expected instead.
    EXPECT_EQ(node_malloc(-1), nullptr);
    node_free(nullptr);
}

TEST_F(UtilitiesTest, ListReleasesLeaveTheHeadNull) {
    for (int length : {0, 1, 3}) {
        SCOPED_TRACE(length);
        FileList_Node* files = nullptr;
        paramter_node_t* programs = nullptr;
        for (int i = 0; i < length; ++i) {
            auto* f = static_cast<FileList_Node*>(node_malloc(sizeof(FileList_Node)));
            auto* p = static_cast<paramter_node_t*>(node_malloc(sizeof(paramter_node_t)));
            ASSERT_TRUE(f && p);
            // Each node goes in at the front, so the head moves with every pass; with length 0
            // both heads stay null and the releases must accept an empty list.
            f->next = files;
            files = f;
            p->next = programs;
            programs = p;
        }
        // The address of the head is passed, which lets the release set the caller's pointer to
        // null.
        Free_FileList(&files);
        Free_ListNode(&programs);
        EXPECT_EQ(files, nullptr);
        EXPECT_EQ(programs, nullptr);
    }
    Free_FileList(nullptr);
    Free_ListNode(nullptr);
}

TEST_F(UtilitiesTest, IntToStrKeepsTwoDigits) {
    struct Case {
        unsigned number;
        const char* text;
    };
    // Only the last two decimal digits remain: 100 gives "00", 1909 gives "09", and a 32-bit
    // UINT_MAX, 4294967295, gives "95".
    const Case cases[] = {{0, "00"},  {5, "05"},   {7, "07"},   {10, "10"},   {59, "59"},
                          {99, "99"}, {100, "00"}, {123, "23"}, {1909, "09"}, {UINT_MAX, "95"}};
    for (const Case& c : cases) EXPECT_STREQ(int_to_str(c.number), c.text) << c.number;
    char* first = int_to_str(1);
    char* second = int_to_str(2);
    EXPECT_EQ(first, second);  // one buffer, overwritten by the next call
    EXPECT_STREQ(first, "02");
}

TEST_F(UtilitiesTest, ToUpperStringWorksInPlace) {
    struct Case {
        const char* in;
        const char* out;
    };
    // The last case holds a two-byte UTF-8 letter, whose bytes must pass through unchanged.
    const Case cases[] = {
        {"abc", "ABC"},     {"Mixed Case 42!", "MIXED CASE 42!"}, {"already UP", "ALREADY UP"}, {"", ""},
        {"x.xml", "X.XML"}, {"caf\xc3\xa9", "CAF\xc3\xa9"}};
    for (const Case& c : cases) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%s", c.in);
        EXPECT_EQ(toUpperString(buffer), buffer);
        EXPECT_STREQ(buffer, c.out);
    }
    EXPECT_EQ(toUpperString(nullptr), nullptr);
}

TEST_F(UtilitiesTest, PlayerTimeIsLocalWithTwoDigitClock) {
    struct Case {
        time_t at;
        const char* tz;
        const char* text;
    };
    // Month and day are not padded, the clock is. EST5 lies five hours behind UTC, so midnight on
    // 2011/1/1 becomes 19:00 the day before, in the old year; JST-9 lies nine hours ahead, so
    // 22:05:09 becomes 07:05:09 the next day.
    const Case cases[] = {
        {qvtest::utc(2009, 3, 7, 8, 5, 9), "UTC0", "2009/3/7 08:05:09"},
        {qvtest::utc(2010, 12, 31, 23, 59, 59), "UTC0", "2010/12/31 23:59:59"},
        {qvtest::utc(2011, 1, 1, 0, 0, 0), "UTC0", "2011/1/1 00:00:00"},
        {qvtest::utc(2011, 1, 1, 0, 0, 0), "EST5", "2010/12/31 19:00:00"},
        {qvtest::utc(2009, 3, 7, 22, 5, 9), "JST-9", "2009/3/8 07:05:09"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        setenv("TZ", c.tz, 1);
        tzset();
        qvtest::set_clock(c.at);
        EXPECT_STREQ(GetPlayerTime(nullptr), c.text);
    }
    char* a = GetPlayerTime(nullptr);
    char* b = GetPlayerTime(qvtest::text("ignored"));
    EXPECT_EQ(a, b);
}

TEST_F(UtilitiesTest, WriteTimeStampAppendsOneLinePerCall) {
    qvtest::write_file(kTimeLog, "earlier line\n");
    qvtest::set_clock(qvtest::utc(2009, 3, 7, 8, 5, 9));
    // A null argument selects the "Player Time:" label, and a non-null one "Retry Time:".
    EXPECT_EQ(WriteTimeStamp(nullptr), 0);
    qvtest::set_clock(qvtest::utc(2009, 3, 7, 8, 5, 10));
    char retry[] = "content is not read";
    EXPECT_EQ(WriteTimeStamp(retry), 0);
    EXPECT_EQ(qvtest::read_file(kTimeLog),
              "earlier line\nPlayer Time:2009/3/7 08:05:09 \nRetry Time:2009/3/7 08:05:10 \n");
}

TEST_F(UtilitiesTest, WriteTimeStampCreatesTheLog) {
    qvtest::set_clock(qvtest::utc(2012, 10, 2, 14, 30, 0));
    EXPECT_EQ(WriteTimeStamp(nullptr), 0);
    EXPECT_EQ(qvtest::read_file(kTimeLog), "Player Time:2012/10/2 14:30:00 \n");
}

TEST_F(UtilitiesTest, WriteTimeStampFailsWithoutALog) {
    ASSERT_EQ(mkdir(kTimeLog, 0755), 0);  // a directory cannot be appended to
    EXPECT_NE(WriteTimeStamp(nullptr), 0);
}

}  // namespace
