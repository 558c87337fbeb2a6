// Time and timer reports: the platform's clock, zone and EEPROM timers as the
// server received them.
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/fixed_clock.h"
#include "support/hb_server.h"
#include "support/sim_state.h"
#include "support/text.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

using qvtest::text;

// Each test runs the agent against a local server and compares the fields that arrive with what
// the simulated platform holds. The state text has to be set before time_report or timer_report is
// called, since the report is built from it during that call. Clock and recorded sleeps live
// outside the fixture object, so SetUp resets them before every test.
struct TimeTimerTest : ::testing::Test {
    qvtest::HbServer server;
    void SetUp() override {
        qvtest::reset_sleeps();
        qvtest::set_clock(0);
        // The server member is constructed before SetUp runs, so its address already exists when
        // the agent is initialised with it.
        GetInfoFunInit(text(server.address().c_str()));
    }
    // Puts the clock back to the value SetUp uses, so the time pinned by the fallback test does
    // not outlive it.
    void TearDown() override { qvtest::set_clock(0); }

    // Runs one report and returns the record the server received.
    qvtest::HbRequest report(void (*entry)(), const char* operation, const char* success) {
        // Callers give the success text without its line end; it is added here.
        return server.one_report(entry, std::string(success) + "\n", operation);
    }
    qvtest::HbRequest time_report() { return report(GetTimeInfo, "TimeInfoService", "[qvagent] Send Time Info ok"); }
    qvtest::HbRequest timer_report() {
        return report(GetTimerInfo, "TimerInfoService", "[qvagent] Send Timer Info ok");
    }
};

TEST_F(TimeTimerTest, TimeReportCarriesPlatformValuesInOrder) {
    // GMT+8 has to arrive as 8 * 60 = 480 minutes. Comparing the whole vector also fixes the order
    // of the fields and rules out extra ones.
    qvtest::set_sim_state(
        "device_name = P7\nntp_on = 1\nntp_server = pool.ntp.example\ntime_zone = GMT+8\ndst_on = 0\n"
        "date = 2009-03-07 09:05:03\n");
    EXPECT_EQ(time_report().fields, (Fields{{"DeviceName", "P7"},
                                            {"NTPOnOff", "1"},
                                            {"NTPServer", "pool.ntp.example"},
                                            {"TimeZone", "480"},
                                            {"DSTOnOff", "0"},
                                            {"nowDateTime", "2009/3/7 9:5:3"}}));
}

TEST_F(TimeTimerTest, ZoneTextBecomesMinutes) {
    struct Case {
        const char* zone;
        const char* minutes;
    };
    const Case cases[] = {
        {"GMT+8", "480"}, {"GMT-5", "-300"}, {"GMT-10", "-600"}, {"GMT-3", "-180"}, {"GMT+5.5", "300"},
        {"GMT+0", "0"},   {"GMT", "0"},      {"fail", "0"},      {"UTC+4", "0"},    {"GMT+13", "780"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        qvtest::set_sim_state(std::string("time_zone = ") + c.zone + "\ndate = 2010-01-01 00:00:00\n");
        const qvtest::HbRequest r = time_report();
        const std::string* zone = r.field("TimeZone");
        // Stops the test here when the field is absent, because the next line dereferences the
        // pointer.
        ASSERT_NE(zone, nullptr);
        EXPECT_EQ(*zone, c.minutes);
    }
}

// The helper writes the hours as text, keeping a minus but dropping a plus: GMT+8 becomes 8, GMT-3
// stays -3. The result does not tell whether the buffer was written: a bare GMT and an empty zone
// return 1 yet leave it alone, so a caller has to fill it beforehand.
TEST_F(TimeTimerTest, ZoneHoursHelper) {
    struct Case {
        const char* zone;
        int result;
        const char* hours;
    };
    const Case cases[] = {
        {"GMT-3", 1, "-3"}, {"GMT+8", 1, "8"},    {"GMT+0", 1, "0"},
        {"GMT", 1, "keep"}, {"fail", -1, "keep"}, {"", 1, "keep"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        qvtest::set_sim_state(std::string("time_zone = ") + c.zone + "\n");
        // A known starting text tells an untouched buffer from one that was written.
        char hours[64] = "keep";
        EXPECT_EQ(GetTimeZoneWoGMT(hours), c.result);
        EXPECT_STREQ(hours, c.hours);
    }
}

// Numbers are printed without padding, and the date is not normalised: second 60 in 12:00:60 comes
// out as 12:0:60 and does not roll into the next minute.
TEST_F(TimeTimerTest, DateTextHasNoLeadingZeros) {
    struct Case {
        const char* date;
        const char* text;
    };
    const Case cases[] = {
        {"2010-12-31 23:59:59", "2010/12/31 23:59:59"},
        {"2011-01-01 00:00:00", "2011/1/1 0:0:0"},
        {"2009-03-07 09:05:03", "2009/3/7 9:5:3"},
        {"2024-02-29 12:00:60", "2024/2/29 12:0:60"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        qvtest::set_sim_state(std::string("date = ") + c.date + "\n");
        const qvtest::HbRequest r = time_report();
        const std::string* date = r.field("nowDateTime");
        ASSERT_NE(date, nullptr);
        EXPECT_EQ(*date, c.text);
    }
}

TEST_F(TimeTimerTest, NoPlatformDateFallsBackToTheLocalSystemClock) {
    // One fixed instant, 08:05:09 UTC, serves the three zones. POSIX TZ offsets count westward, so
    // EET-2 is two hours ahead (10:5:9) and XST11 eleven hours behind, which crosses midnight into
    // 6 March.
    qvtest::set_clock(qvtest::utc(2009, 3, 7, 8, 5, 9));
    struct Case {
        const char* tz;
        const char* text;
    };
    const Case cases[] = {
        {"UTC0", "2009/3/7 8:5:9"},
        {"EET-2", "2009/3/7 10:5:9"},
        {"XST11", "2009/3/6 21:5:9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tz);
        setenv("TZ", c.tz, 1);
        // Makes the C library take up the TZ value just set; a plain setenv need not reach later
        // local time conversions.
        tzset();
        qvtest::set_sim_state("date = none\n");
        const qvtest::HbRequest r = time_report();
        const std::string* date = r.field("nowDateTime");
        ASSERT_NE(date, nullptr);
        EXPECT_EQ(*date, c.text);
    }
}

// Cells 7 to 14 hold hour and minute pairs: daily on, daily off, monitor on, monitor off. In the
// flags, bit 2 enables daily on, bit 3 daily off, bit 0 monitor on and bit 1 monitor off.
TEST_F(TimeTimerTest, TimerFlagsAndTimes) {
    const char* times =
        "eeprom.7 = 8\neeprom.8 = 30\neeprom.9 = 22\neeprom.10 = 0\n"
        "eeprom.11 = 7\neeprom.12 = 45\neeprom.13 = 23\neeprom.14 = 15\n";
    struct Case {
        const char* flags;
        const char* eeprom;
        Fields fields;
    };
    // 0x8A is 1000 1010: bit 7 makes the settings count, bits 3 and 1 enable the two off timers.
    // 0xF0 shows that bits 4 to 6 enable nothing, and that an hour of 255 is reported as stored,
    // without a range check.
    const Case cases[] = {
        {"0x8F",
         times,
         {{"DeviceName", "T1"},
          {"DailyOnTime", "8:30"},
          {"DailyOffTime", "22:0"},
          {"DailyOnEnable", "1"},
          {"DailyOffEnable", "1"},
          {"MonitorOnTime", "7:45"},
          {"MonitorOffTime", "23:15"},
          {"MonitorOnEnable", "1"},
          {"MonitorOffEnable", "1"}}},
        {"0x84",
         times,
         {{"DeviceName", "T1"},
          {"DailyOnTime", "8:30"},
          {"DailyOffTime", "22:0"},
          {"DailyOnEnable", "1"},
          {"DailyOffEnable", "0"},
          {"MonitorOnTime", "7:45"},
          {"MonitorOffTime", "23:15"},
          {"MonitorOnEnable", "0"},
          {"MonitorOffEnable", "0"}}},
        {"0x8A",
         times,
         {{"DeviceName", "T1"},
          {"DailyOnTime", "8:30"},
          {"DailyOffTime", "22:0"},
          {"DailyOnEnable", "0"},
          {"DailyOffEnable", "1"},
          {"MonitorOnTime", "7:45"},
          {"MonitorOffTime", "23:15"},
          {"MonitorOnEnable", "0"},
          {"MonitorOffEnable", "1"}}},
        // Bit 7 clear: the stored times and enable bits do not count.
        {"0x0F",
         times,
         {{"DeviceName", "T1"},
          {"DailyOnTime", "0:0"},
          {"DailyOffTime", "0:0"},
          {"DailyOnEnable", "0"},
          {"DailyOffEnable", "0"},
          {"MonitorOnTime", "0:0"},
          {"MonitorOffTime", "0:0"},
          {"MonitorOnEnable", "0"},
          {"MonitorOffEnable", "0"}}},
        // Valid midnight timers read like invalid settings except for their enables.
        {"0x81",
         "",
         {{"DeviceName", "T1"},
          {"DailyOnTime", "0:0"},
          {"DailyOffTime", "0:0"},
          {"DailyOnEnable", "0"},
          {"DailyOffEnable", "0"},
          {"MonitorOnTime", "0:0"},
          {"MonitorOffTime", "0:0"},
          {"MonitorOnEnable", "1"},
          {"MonitorOffEnable", "0"}}},
        {"0xF0",
         "eeprom.7 = 255\neeprom.8 = 9\n",
         {{"DeviceName", "T1"},
          {"DailyOnTime", "255:9"},
          {"DailyOffTime", "0:0"},
          {"DailyOnEnable", "0"},
          {"DailyOffEnable", "0"},
          {"MonitorOnTime", "0:0"},
          {"MonitorOffTime", "0:0"},
          {"MonitorOnEnable", "0"},
          {"MonitorOffEnable", "0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        // The flags byte sits in cell 6, just before the times.
        qvtest::set_sim_state(std::string("device_name = T1\neeprom.6 = ") + c.flags + "\n" + c.eeprom);
        EXPECT_EQ(timer_report().fields, c.fields);
    }
}

// Called directly, the senders must report the name they are given, even though the platform has
// another one.
TEST_F(TimeTimerTest, SendersUseTheGivenDeviceName) {
    qvtest::set_sim_state("device_name = platform-name\n");
    qvtest::Capture capture;
    GetTimeInfoAndSend(text("caller-name"));
    GetTimerInfoAndSend(text("caller-name"));
    capture.stop();
    auto requests = server.requests();
    // The count is asserted first, since the loop below would pass on an empty list.
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
        ASSERT_NE(r.field("DeviceName"), nullptr);
        EXPECT_EQ(*r.field("DeviceName"), "caller-name");
    }
}

}  // namespace
