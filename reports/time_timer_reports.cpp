// Time and timer reports.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/device_name.h"
#include "platform/vexocom.h"
#include "qvagent.h"
#include "server_link/report_call.h"
#include "soapStub.h"

namespace {

// EEPROM timer flags byte.
constexpr int kTimersValid = 0x80;
constexpr int kMonitorOnBit = 0x01;
constexpr int kMonitorOffBit = 0x02;
constexpr int kDailyOnBit = 0x04;
constexpr int kDailyOffBit = 0x08;

// Reduces a masked flag to exactly 0 or 1, whichever bit it sits in: 0x84 & 0x08 gives 0, and 0x84
// & 0x04 is 4 but comes back as 1.
int bit(int flags, int mask) { return (flags & mask) ? 1 : 0; }

}  // namespace

// Writes the hours after the GMT marker to dst, which must hold 64 bytes. On -1, and also when
// neither marker is found (where it still returns 1), dst is left untouched, so the caller has to
// initialise it first.
int GetTimeZoneWoGMT(char* dst) {
    char zone[8] = "0";
    if (VexoCom_GetTimeZone(zone) == -1) return -1;
    // Guarantees a terminator before strstr scans the buffer.
    zone[sizeof zone - 1] = '\0';
    // "GMT-" first: the hours keep their sign.
    if (const char* minus = std::strstr(zone, "GMT-")) {
        // Skipping four characters drops the marker with its sign, so the minus is written back:
        // "GMT-5" becomes "-5", while "GMT+8" becomes "8".
        std::snprintf(dst, 64, "-%s", minus + 4);
    } else if (const char* plus = std::strstr(zone, "GMT+")) {
        std::snprintf(dst, 64, "%s", plus + 4);
    }
    return 1;
}

void GetTimeInfoAndSend(char* deviceName) {
    qv::Report report;
    char ntp_server[64] = {};
    char zone_hours[64] = {};
    char date[64] = {};
    VexoCom_GetNTPServerIP(ntp_server);
    // The result can be ignored because zone_hours starts zeroed: with nothing written, strtol
    // below yields 0 and the zone goes out as 0 minutes.
    GetTimeZoneWoGMT(zone_hours);
    int ntp_on = VexoCom_GetNTPOnOff();
    int dst_on = VexoCom_GetTDSTOnOff();
    struct tm* now = nullptr;
    VexoCom_GetDate(&now);

    struct tm clock_now {};
    if (now == nullptr) {
        // No date from the platform: the system clock's local time, so the server still gets a real time.
        time_t t = time(nullptr);
        localtime_r(&t, &clock_now);
        now = &clock_now;
    }
    // tm_year counts from 1900 and tm_mon from 0, hence the offsets. Fields are not padded:
    // "2024/3/5 7:4:9".
    std::snprintf(date, sizeof date, "%d/%d/%d %d:%d:%d", now->tm_year + 1900, now->tm_mon + 1, now->tm_mday,
                  now->tm_hour, now->tm_min, now->tm_sec);

    ns1__Time_USCOREInfo record;
    record.DeviceName = deviceName;
    record.NTPOnOff = ntp_on;
    record.NTPServer = ntp_server;
    // Whole hours become signed minutes: "-5" gives -300 and "8" gives 480.
    record.TimeZone = static_cast<int>(std::strtol(zone_hours, nullptr, 10)) * 60;
    record.DSTOnOff = dst_on;
    record.nowDateTime = date;
    _ns1__TimeInfoService request;
    // The request holds only the record's address, so the record must stay in scope until send
    // returns.
    request.TimeInfo = &record;
    _ns1__TimeInfoServiceResponse response;
    report.send(soap_call___ns1__TimeInfoService, request, response,
                {"[qvagent] Send Time Info ok", "[qvagent] GetTimeInfoAndSend() Retry: %d \n"});
}

void GetTimeInfo(void) {
    qv::DeviceName name;
    GetTimeInfoAndSend(name.text);
}

void GetTimerInfoAndSend(char* deviceName) {
    qv::Report report;
    char daily_on[64] = {};
    char daily_off[64] = {};
    char monitor_on[64] = {};
    char monitor_off[64] = {};
    int flags = 0;
    int daily_on_enable = 0, daily_off_enable = 0, monitor_on_enable = 0, monitor_off_enable = 0;
    int times[8] = {};  // addresses 7..14: hour and minute of daily on, daily off, monitor on, monitor off

    sigma_read_eeprom(QV_EEPROM_TIMER_FLAGS, &flags);
    // Without the valid bit, the enables and times all keep their zeros. With flags 0x85, daily on
    // and monitor on are enabled and both off timers are not.
    if (flags & kTimersValid) {
        // The flag bits put monitor before daily, but the stored times run daily first, so the two
        // orders must not be mixed up.
        daily_on_enable = bit(flags, kDailyOnBit);
        daily_off_enable = bit(flags, kDailyOffBit);
        monitor_on_enable = bit(flags, kMonitorOnBit);
        monitor_off_enable = bit(flags, kMonitorOffBit);
        for (int i = 0; i < 8; ++i) sigma_read_eeprom(QV_EEPROM_TIMER_FIRST + i, &times[i]);
    }
    // Invalid settings read as all zero, which formats as "0:0".
    std::snprintf(daily_on, sizeof daily_on, "%d:%d", times[0], times[1]);
    // Each pair is hour then minute, unpadded: 7 and 5 give "7:5".
    std::snprintf(daily_off, sizeof daily_off, "%d:%d", times[2], times[3]);
    std::snprintf(monitor_on, sizeof monitor_on, "%d:%d", times[4], times[5]);
    std::snprintf(monitor_off, sizeof monitor_off, "%d:%d", times[6], times[7]);

    ns1__Timer_USCOREInfo record;
    record.DeviceName = deviceName;
    record.DailyOnTime = daily_on;
    record.DailyOffTime = daily_off;
    record.DailyOnEnable = daily_on_enable;
    record.DailyOffEnable = daily_off_enable;
    record.MonitorOnTime = monitor_on;
    record.MonitorOffTime = monitor_off;
    record.MonitorOnEnable = monitor_on_enable;
    record.MonitorOffEnable = monitor_off_enable;
    _ns1__TimerInfoService request;
    request.TimerInfo = &record;
    _ns1__TimerInfoServiceResponse response;
    report.send(soap_call___ns1__TimerInfoService, request, response,
                {"[qvagent] Send Timer Info ok", "[qvagent] GetTimerInfoAndSend() Retry: %d \n"});
}

void GetTimerInfo(void) {
    qv::DeviceName name;
    GetTimerInfoAndSend(name.text);
}
