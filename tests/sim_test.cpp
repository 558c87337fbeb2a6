// The platform stand-ins under sim/: they answer what the state file says,
// share real System V objects with other processes and record player control.
#include "platform/vexocom.h"
#include "support/capture.h"
#include "support/files.h"
#include "support/sim_state.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using qvtest::set_sim_record;
using qvtest::set_sim_state;
using qvtest::sim_record_lines;

// Standard error's lines from construction to stop().
class StderrCapture {
public:
    // Ends the capture before reading it. Each newline ends one entry, and a last line without one
    // still counts, so silence gives an empty vector and size() is the number of messages.
    std::vector<std::string> stop() {
        capture_.stop();
        std::vector<std::string> lines;
        std::istringstream in(capture_.err());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

private:
    // Capturing begins when this member is constructed, so a StderrCapture is declared just before
    // the calls whose messages count.
    qvtest::Capture capture_;
};

// Any failure of stat counts as absent, not only a missing file.
bool exists(const char* path) {
    struct stat st;
    return ::stat(path, &st) == 0;
}

// Runs body in a child process and gives its exit status (-1: it did not exit).
int in_child(const std::function<int()>& body) {
    // Flushes first, so the child does not inherit pending output that could then be written
    // twice.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    // The child leaves through _exit, so it neither returns into the test run nor runs the exit
    // handlers. Only the low eight bits of body's result reach the parent.
    if (pid == 0) ::_exit(body());
    int status = 0;
    // A failed fork is tested before waitpid, which would otherwise wait for any child. A child
    // killed by a signal also gives -1, a value no exit status of 0 to 255 can equal.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Starts each case without a state or record file, so a getter called before set_sim_state answers
// its default. Several tests below rely on that to learn the default.
class Sim : public ::testing::Test {
protected:
    void SetUp() override {
        ::unsetenv("QV_SIM_STATE");
        ::unsetenv("QV_SIM_RECORD");
        // Fresh System V objects also when several cases share one sandbox.
        const int shm = ::shmget(QV_SHM_STATUS_KEY, 0, 0);
        // Size 0 and no flags look the area up without creating it, so a negative id simply means
        // there is nothing to remove.
        if (shm >= 0) ::shmctl(shm, IPC_RMID, nullptr);
        const int sem = ::semget(QV_SEM_EVENTLOG_KEY, 0, 0);
        if (sem >= 0) ::semctl(sem, 0, IPC_RMID);
    }
};

// ---- text getters --------------------------------------------------------

struct TextCase {
    // The key is at once the name in the state file and the suffix of the test's name.
    const char* key;
    // The room the getter may fill, terminator included: a size of 8 leaves 7 characters.
    std::size_t size;
    // Reduces each getter to one buffer in and one status out, whatever its real parameters are.
    std::function<int(char*)> call;
};

// Found by GoogleTest when it prints a parameter, so a failure shows the key instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const TextCase& c) { return os << c.key; }

// Getters with one output stand here directly. Those with several appear once per text output,
// with a lambda that sends the other outputs to scratch arrays.
const TextCase kTextCases[] = {
    {"device_name", 64, VexoCom_GetDeviceName},
    {"player_name", 64, VexoCom_GetPlayerName},
    {"resolution", 64, VexoCom_GetPlayerResolution},
    {"ntp_server", 64, VexoCom_GetNTPServerIP},
    {"fw_version", 64, VexoCom_GetFWVersion},
    {"schedule_file", 64, VexoCom_GetScheduleFileName},
    {"dns_server", 128, VexoCom_GetDNSServer},
    {"server_ip", 24, VexoCom_GetServerIP},
    {"syslog_file", 256, VexoCom_GetSysLogFileName},
    {"time_zone", 8, VexoCom_GetTimeZone},
    {"company", 128,
     [](char* b) {
         // The scratch arrays must be as large as the rows for location and description say,
         // because the getter fills all three outputs on each call.
         char l[128], d[512];
         return VexoCom_GetPlayerDescription(b, l, d);
     }},
    {"location", 128,
     [](char* b) {
         char c[128], d[512];
         return VexoCom_GetPlayerDescription(c, b, d);
     }},
    {"description", 512,
     [](char* b) {
         char c[128], l[128];
         return VexoCom_GetPlayerDescription(c, l, b);
     }},
    {"ip", 16,
     [](char* b) {
         // Only the address is kept. The integer and the other three texts are filled too, so each
         // needs real storage.
         int d;
         char m[32], k[16], g[16];
         return VexoCom_GetHostNetInfo("eth0", &d, b, m, k, g);
     }},
    {"mac", 32,
     [](char* b) {
         int d;
         char i[16], k[16], g[16];
         return VexoCom_GetHostNetInfo("eth0", &d, i, b, k, g);
     }},
    {"mask", 16,
     [](char* b) {
         int d;
         char i[16], m[32], g[16];
         return VexoCom_GetHostNetInfo("eth0", &d, i, m, b, g);
     }},
    {"gateway", 16,
     [](char* b) {
         int d;
         char i[16], m[32], k[16];
         return VexoCom_GetHostNetInfo("eth0", &d, i, m, k, b);
     }},
};

// Runs each TEST_P below once for every row of kTextCases, with the clean start of Sim.
class TextKey : public Sim, public ::testing::WithParamInterface<TextCase> {
protected:
    // Calls the getter on a buffer with a guard zone behind it; the guard must stay.
    std::string get() {
        const TextCase& c = GetParam();
        // The usable part is filled with Z as well, so a getter that writes nothing fails the
        // terminator check instead of passing as empty text.
        std::vector<char> buffer(c.size + 16, 'Z');
        EXPECT_EQ(c.call(buffer.data()), 0);
        // Searches the allowed bytes only; a terminator that lands in the guard zone does not
        // count.
        const void* end = std::memchr(buffer.data(), '\0', c.size);
        EXPECT_NE(end, nullptr) << "no terminator within " << c.size << " bytes";
        for (std::size_t i = c.size; i < buffer.size(); ++i)
            EXPECT_EQ(buffer[i], 'Z') << "byte " << i << " written past the buffer";
        // Without a terminator the buffer is not read as a string, since that could run past its
        // end.
        return end ? std::string(buffer.data()) : std::string();
    }
    std::string key() const { return GetParam().key; }
};

// The comment, the blank line, and the blanks before the equals sign and around the value must all
// be skipped.
TEST_P(TextKey, AnswersTheTrimmedValueOfTheFile) {
    // Blanks inside and UTF-8 stay; "Ab é z" is 7 bytes, so it fits every buffer.
    set_sim_state("# player\n\n" + key() + " =   Ab é z  \t\n");
    EXPECT_EQ(get(), "Ab é z");
}

// A value remembered from the first call would come back as "one" the second time.
TEST_P(TextKey, ReadsTheFileAfreshOnEveryCall) {
    set_sim_state(key() + " = one\n");
    EXPECT_EQ(get(), "one");
    set_sim_state(key() + " = two\n");
    EXPECT_EQ(get(), "two");
}

// A key with nothing after the equals sign is an answer of its own, not a request for the default:
// device_name gives "" here, although its default is not empty.
TEST_P(TextKey, EmptyValueGivesEmptyText) {
    set_sim_state(key() + " =\n");
    EXPECT_EQ(get(), "");
}

// For time_zone, with 8 bytes, 1000 letters must come back as 7. The guard check in get() runs
// here too and catches a write past the end.
TEST_P(TextKey, LongValueIsCutToTheBuffer) {
    set_sim_state(key() + " = " + std::string(1000, 'x') + "\n");
    EXPECT_EQ(get(), std::string(GetParam().size - 1, 'x'));
}

// Three ways of saying nothing must agree: no variable, an empty variable, and a file that sets
// some other key.
TEST_P(TextKey, UnsetEmptyAndSilentStateGiveTheSameDefault) {
    const std::string unset = get();
    ::setenv("QV_SIM_STATE", "", 1);
    EXPECT_EQ(get(), unset);
    // The key is named in a comment, which must not count. The key that is set has to differ from
    // the one under test, hence player_name when that is device_name itself.
    set_sim_state(std::string("# nothing about ") + key() + "\n" +
                  (key() == "device_name" ? "player_name" : "device_name") + " = other\n");
    EXPECT_EQ(get(), unset);
}

// The key becomes part of the test's name, so keys must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Sim, TextKey, ::testing::ValuesIn(kTextCases),
                         [](const ::testing::TestParamInfo<TextCase>& i) { return std::string(i.param.key); });

TEST_F(Sim, DocumentedTextDefaults) {
    // The schedule starts as "x", so the empty string expected below proves that the getter wrote
    // it. The others start empty and have defaults that are not.
    char name[64] = {}, server[24] = {}, zone[8] = {}, schedule[64] = "x";
    VexoCom_GetDeviceName(name);
    VexoCom_GetServerIP(server);
    VexoCom_GetTimeZone(zone);
    VexoCom_GetScheduleFileName(schedule);
    EXPECT_STREQ(name, "QV-SIM-0001");
    EXPECT_STREQ(server, "127.0.0.1");
    EXPECT_STREQ(zone, "GMT+0");
    EXPECT_STREQ(schedule, "");
}

TEST_F(Sim, NetworkInfoIsTheSameForAnyInterfaceName) {
    set_sim_state("dhcp = 0\nip = 10.1.2.3\nmac = 00:AA:BB:CC:DD:EE\nmask = 255.0.0.0\ngateway = 10.0.0.1\n");
    for (const char* ifname : {"eth0", "wlan0"}) {
        // Starts at 7, so the 0 expected below can only come from the getter.
        int dhcp = 7;
        char ip[16] = {}, mac[32] = {}, mask[16] = {}, gateway[16] = {};
        EXPECT_EQ(VexoCom_GetHostNetInfo(ifname, &dhcp, ip, mac, mask, gateway), 0);
        EXPECT_EQ(dhcp, 0) << ifname;
        EXPECT_STREQ(ip, "10.1.2.3");
        EXPECT_STREQ(mac, "00:AA:BB:CC:DD:EE");
        EXPECT_STREQ(mask, "255.0.0.0");
        EXPECT_STREQ(gateway, "10.0.0.1");
    }
}

// For this key the word "fail" is a command to fail, not a zone name.
TEST_F(Sim, TimeZoneFailReturnsMinusOneAndLeavesTheBuffer) {
    set_sim_state("time_zone = fail\n");
    char zone[8] = "0";
    EXPECT_EQ(VexoCom_GetTimeZone(zone), -1);
    // Compares all 8 bytes, not just the string: the array holds the character 0 and seven zero
    // bytes, and a failed call may not touch any of them.
    EXPECT_EQ(std::memcmp(zone, "0\0\0\0\0\0\0\0", 8), 0);
    set_sim_state("time_zone = GMT-5\n");
    // The failure does not stick: the next file is read normally.
    EXPECT_EQ(VexoCom_GetTimeZone(zone), 0);
    EXPECT_STREQ(zone, "GMT-5");
}

// ---- integer, version and float getters ----------------------------------

struct IntegerCase {
    // As in TextCase, the key names both the state file's entry and the test.
    const char* key;
    std::function<int()> call;
};

std::ostream& operator<<(std::ostream& os, const IntegerCase& c) { return os << c.key; }

// The dhcp row needs a lambda because its value arrives through a pointer, with four texts that
// are thrown away.
const IntegerCase kIntegerCases[] = {
    {"server_port", VexoCom_GetServerPort},
    {"memory_usage", VexoCom_GetMemoryUsage},
    {"ntp_on", VexoCom_GetNTPOnOff},
    {"dst_on", VexoCom_GetTDSTOnOff},
    {"monitor_status", VexoCom_GetMonitorStatus},
    {"play_status", VexoCom_GetPlayerPlayStatus},
    {"start_player_result", VexoCom_StartMainPlayer},
    {"dhcp",
     [] {
         int d = 0;
         char i[16], m[32], k[16], g[16];
         VexoCom_GetHostNetInfo("eth0", &d, i, m, k, g);
         return d;
     }},
};

class IntegerKey : public Sim, public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(IntegerKey, AnswersTheFileValueReadAfresh) {
    const std::string key = GetParam().key;
    // Covers both ends of the int range, an explicit plus sign and zero. Each value fits an int,
    // so atoi is a sound reference: "+12" gives 12.
    for (const char* v : {"-7", "2147483647", "-2147483648", "+12", "0"}) {
        set_sim_state(key + " = " + v + "\n");
        EXPECT_EQ(GetParam().call(), std::atoi(v)) << key << " = " << v;
    }
}

TEST_P(IntegerKey, BadIntegerIsReportedAndGivesTheDefault) {
    const std::string key = GetParam().key;
    // Read while no state file is set, so this is the key's default.
    const int fallback = GetParam().call();
    // Each value breaks one rule: letters, text after the digits, a fraction, one more than the
    // largest int, hexadecimal, and nothing at all. An empty value is an error here, unlike for
    // text keys.
    for (const char* v : {"abc", "12abc", "1.5", "2147483648", "0x10", ""}) {
        set_sim_state("# " + std::string(v) + "\n" + key + " = " + v + "\n");
        StderrCapture capture;
        EXPECT_EQ(GetParam().call(), fallback) << key << " = " << v;
        const std::vector<std::string> lines = capture.stop();
        // Has to be an ASSERT: with no message, lines[0] below would read past the end of the
        // vector.
        ASSERT_EQ(lines.size(), 1u) << key << " = " << v;
        EXPECT_EQ(lines[0], "vexo-sim: /tmp/qv_sim_state:2: bad integer for " + key + ": \"" + v + "\"");
    }
}

INSTANTIATE_TEST_SUITE_P(Sim, IntegerKey, ::testing::ValuesIn(kIntegerCases),
                         [](const ::testing::TestParamInfo<IntegerCase>& i) { return std::string(i.param.key); });

TEST_F(Sim, DocumentedIntegerDefaults) {
    EXPECT_EQ(VexoCom_GetServerPort(), 0);
    EXPECT_EQ(VexoCom_StartMainPlayer(), 0);
}

// The two parts are separate integers, not a decimal fraction: 3.10 has minor 10, not 1.
TEST_F(Sim, VersionsAreMajorDotMinor) {
    set_sim_state("kernel_version = 3.10\nloader_version = 1.12\n");
    int major = 0, minor = 0;
    EXPECT_EQ(VexoCom_GetKernelVersion(&major, &minor), 0);
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 10);
    EXPECT_EQ(VexoCom_GetLoaderVersion(&major, &minor), 0);
    EXPECT_EQ(major, 1);
    EXPECT_EQ(minor, 12);
}

TEST_F(Sim, BadVersionIsReportedAndGivesTheDefault) {
    // Filled from the default before any file is set. The loop then expects both parts to fall
    // back together, even when one of them is readable, as in "3.".
    int want_major = -1, want_minor = -1;
    VexoCom_GetKernelVersion(&want_major, &want_minor);
    for (const char* v : {"3", "3.", ".1", "a.b", "3.1.2", "-3.1"}) {
        set_sim_state(std::string("kernel_version = ") + v + "\n");
        StderrCapture capture;
        int major = -1, minor = -1;
        VexoCom_GetKernelVersion(&major, &minor);
        EXPECT_EQ(major, want_major) << v;
        EXPECT_EQ(minor, want_minor) << v;
        const std::vector<std::string> lines = capture.stop();
        ASSERT_EQ(lines.size(), 1u) << v;
        // A search with rfind from position 0 can match only at the start, so this tests the
        // beginning of the message and leaves its ending free.
        EXPECT_EQ(lines[0].rfind("vexo-sim: /tmp/qv_sim_state:1: bad version for kernel_version", 0), 0u) << lines[0];
    }
}

TEST_F(Sim, SpaceIsTwoFloats) {
    // Both values are exact in binary, so parsing them loses nothing.
    set_sim_state("space_total = 123.5\nspace_used = 0.25\n");
    float total = 0, used = 0;
    EXPECT_EQ(VexoCom_GetPlayerSpaceInfo(&total, &used), 0);
    EXPECT_FLOAT_EQ(total, 123.5f);
    EXPECT_FLOAT_EQ(used, 0.25f);
    // Neither value counts as a number here: "nan" is refused, and "1e" has an exponent mark
    // without digits.
    set_sim_state("space_total = nan\nspace_used = 1e\n");
    StderrCapture capture;
    // The defaults are read with the variable taken away for a moment, then it is put back for the
    // bad file. The capture is already running, so the total below also proves that reading
    // defaults is silent.
    float want_total = 0, want_used = 0;
    ::unsetenv("QV_SIM_STATE");
    VexoCom_GetPlayerSpaceInfo(&want_total, &want_used);
    ::setenv("QV_SIM_STATE", qvtest::kSimStatePath, 1);
    VexoCom_GetPlayerSpaceInfo(&total, &used);
    EXPECT_FLOAT_EQ(total, want_total);
    EXPECT_FLOAT_EQ(used, want_used);
    // One complaint for each of the two keys.
    EXPECT_EQ(capture.stop().size(), 2u);
}

// ---- date ----------------------------------------------------------------

struct DateCase {
    // The expected fields follow struct tm: years since 1900, months from 0, weekdays from Sunday
    // as 0, and days of the year from 0.
    const char* text;
    int year, mon, mday, hour, min, sec, wday, yday;
};

TEST_F(Sim, DateFromTheFile) {
    // The weekday and day of the year are not in the text, so they have to be worked out.
    // 2012-02-29 and 1999-03-01 both give day 59, 31 + 28, because only the first falls in a leap
    // year.
    const DateCase cases[] = {
        {"2010-12-31 23:59:59", 110, 11, 31, 23, 59, 59, 5, 364},
        {"2011-01-01 00:00:00", 111, 0, 1, 0, 0, 0, 6, 0},
        {"2012-02-29 12:30:05", 112, 1, 29, 12, 30, 5, 3, 59},
        {"1999-03-01 08:00:00", 99, 2, 1, 8, 0, 0, 1, 59},
    };
    for (const DateCase& c : cases) {
        set_sim_state(std::string("date = ") + c.text + "\n");
        struct tm* now = nullptr;
        EXPECT_EQ(VexoCom_GetDate(&now), 0) << c.text;
        // Stops here on a null pointer, because the lines below read through it.
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now->tm_year, c.year) << c.text;
        EXPECT_EQ(now->tm_mon, c.mon) << c.text;
        EXPECT_EQ(now->tm_mday, c.mday) << c.text;
        EXPECT_EQ(now->tm_hour, c.hour) << c.text;
        EXPECT_EQ(now->tm_min, c.min) << c.text;
        EXPECT_EQ(now->tm_sec, c.sec) << c.text;
        EXPECT_EQ(now->tm_wday, c.wday) << c.text;
        EXPECT_EQ(now->tm_yday, c.yday) << c.text;
    }
}

// "none" makes the call fail, and the caller's pointer must still hold its own address afterwards.
TEST_F(Sim, DateNoneLeavesThePointer) {
    set_sim_state("date = none\n");
    struct tm mine {};
    struct tm* now = &mine;
    EXPECT_EQ(VexoCom_GetDate(&now), -1);
    EXPECT_EQ(now, &mine);
}

// The default is the system clock's local time: between two readings of it.
void expect_clock_date() {
    // The two clock readings bracket the call, so the check holds even if the second changes while
    // it runs.
    const time_t before = ::time(nullptr);
    struct tm* now = nullptr;
    EXPECT_EQ(VexoCom_GetDate(&now), 0);
    const time_t after = ::time(nullptr);
    ASSERT_NE(now, nullptr);
    // mktime normalises the structure it is given, so it works on a copy and leaves the getter's
    // result alone.
    struct tm copy = *now;
    // Turns local time back into seconds, which can be compared with the two readings.
    const time_t t = ::mktime(&copy);
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
}

TEST_F(Sim, DateDefaultsToTheClock) { expect_clock_date(); }

TEST_F(Sim, BadDateIsReportedAndGivesTheClock) {
    // Besides wrong shapes, the list has dates that look right but do not exist: 29 February in a
    // common year, month 13 and hour 24.
    for (const char* v : {"2011-02-29 00:00:00", "2010-13-01 00:00:00", "2010-12-31T23:59:59", "2010-12-31 24:00:00",
                          "2010-12-31", "yesterday"}) {
        set_sim_state(std::string("date = ") + v + "\n");
        StderrCapture capture;
        // Makes exactly one call to the getter, which is why one message is expected.
        expect_clock_date();
        const std::vector<std::string> lines = capture.stop();
        ASSERT_EQ(lines.size(), 1u) << v;
        EXPECT_EQ(lines[0].rfind("vexo-sim: /tmp/qv_sim_state:1: bad date for date", 0), 0u) << lines[0];
    }
}

// ---- EEPROM --------------------------------------------------------------

TEST_F(Sim, EepromBytesFromTheFile) {
    // Addresses and values may be decimal or hexadecimal: eeprom.0x47 is the byte read at 71, and
    // 0x8F is 143. Addresses 7 and 14 are not set and must read 0.
    set_sim_state("eeprom.6 = 0x8F\neeprom.85 = 1\neeprom.0x47 = 200\neeprom.0 = 0\neeprom.255 = 255\n");
    const struct { int address, value; } cases[] = {{6, 0x8F}, {85, 1}, {71, 200}, {0, 0}, {255, 255}, {7, 0}, {14, 0}};
    for (const auto& c : cases) {
        // 1234 cannot be a byte, so a value left unwritten shows up.
        int value = 1234;
        EXPECT_EQ(sigma_read_eeprom(c.address, &value), 0) << c.address;
        EXPECT_EQ(value, c.value) << c.address;
    }
    // A new file replaces the old bytes: address 71 goes from 200 to 5.
    set_sim_state("eeprom.71 = 5\n");
    int value = 0;
    sigma_read_eeprom(71, &value);
    EXPECT_EQ(value, 5);
}

TEST_F(Sim, EepromAddressOutsideTheChipFails) {
    set_sim_state("eeprom.0 = 9\n");
    // One below the range, one above it and one far away; -1 and 256 are the nearest addresses
    // that must fail. The caller's value has to stay as it was.
    for (int address : {-1, 256, 100000}) {
        int value = 1234;
        EXPECT_EQ(sigma_read_eeprom(address, &value), -1) << address;
        EXPECT_EQ(value, 1234) << address;
    }
}

TEST_F(Sim, BadEepromLinesAreReportedAndGoodOnesCount) {
    // Three bad addresses, then two bad values, then one good line. The order matters, since the
    // loop below expects message i to name line i + 1.
    set_sim_state(
        "eeprom.256 = 1\n"
        "eeprom.-1 = 1\n"
        "eeprom.x = 1\n"
        "eeprom.5 = 256\n"
        "eeprom.6 = 0x\n"
        "eeprom.7 = 30\n");
    StderrCapture capture;
    // Starting at -1 shows that the zeros below were written: a refused line leaves its byte as if
    // it had not been set.
    int five = -1, six = -1, seven = -1;
    sigma_read_eeprom(5, &five);
    sigma_read_eeprom(6, &six);
    sigma_read_eeprom(7, &seven);
    const std::vector<std::string> lines = capture.stop();
    EXPECT_EQ(five, 0);
    EXPECT_EQ(six, 0);
    EXPECT_EQ(seven, 30);
    ASSERT_EQ(lines.size(), 5u);  // once for the file, though read three times
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(lines[i].rfind("eeprom-sim: /tmp/qv_sim_state:" + std::to_string(i + 1) + ": ", 0), 0u) << lines[i];
    // A bad address and a bad value have different messages; lines[3] is about eeprom.5, whose 256
    // is one more than a byte holds.
    EXPECT_NE(lines[0].find("EEPROM address out of range"), std::string::npos) << lines[0];
    EXPECT_NE(lines[3].find("bad byte for eeprom.5"), std::string::npos) << lines[3];
}

// ---- malformed and unreadable state files --------------------------------

TEST_F(Sim, MalformedLinesAreReportedOneLineEachAndTheRestCounts) {
    // Must come before the state file is set, or the bad line would already be in play.
    const int default_port = VexoCom_GetServerPort();
    set_sim_state(
        "# a player with mistakes\n"
        "device_name = Good Name\n"
        "server_port = abc\n"
        "this line has no equals sign\n"
        "colour = blue\n"
        "\n"
        "eeprom.300 = 1\n"
        "memory_usage = 42\n");
    StderrCapture capture;
    EXPECT_EQ(VexoCom_GetServerPort(), default_port);
    const std::vector<std::string> lines = capture.stop();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "vexo-sim: /tmp/qv_sim_state:3: bad integer for server_port: \"abc\"");
    EXPECT_EQ(lines[1], "vexo-sim: /tmp/qv_sim_state:4: no \"=\" in line: \"this line has no equals sign\"");
    EXPECT_EQ(lines[2], "vexo-sim: /tmp/qv_sim_state:5: unknown key \"colour\"");
    EXPECT_EQ(lines[3], "vexo-sim: /tmp/qv_sim_state:7: EEPROM address out of range (0..255): \"eeprom.300\"");

    // The good lines around the bad ones keep their values, whether they come before or after a
    // mistake.
    char name[64] = {};
    VexoCom_GetDeviceName(name);
    EXPECT_STREQ(name, "Good Name");
    EXPECT_EQ(VexoCom_GetMemoryUsage(), 42);
}

TEST_F(Sim, ComplaintsAreRepeatedOnlyWhenTheFileChanges) {
    set_sim_state("ntp_on = maybe\n");
    StderrCapture capture;
    // Two reads of the same text give one complaint. The new text set below gives a second, so the
    // total is two for three calls.
    VexoCom_GetNTPOnOff();
    VexoCom_GetNTPOnOff();
    set_sim_state("ntp_on = perhaps\n");
    VexoCom_GetNTPOnOff();
    const std::vector<std::string> lines = capture.stop();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("\"maybe\""), std::string::npos);
    EXPECT_NE(lines[1].find("\"perhaps\""), std::string::npos);
}

TEST_F(Sim, UnreadableFileIsReportedAndGivesDefaults) {
    char want[64] = {};
    VexoCom_GetDeviceName(want);
    // A directory left by an earlier run is fine; any other failure to make it stops the test.
    ASSERT_EQ(::mkdir("/tmp/qv_state_dir", 0755) == 0 || errno == EEXIST, true);
    // Two ways to fail: a path that does not exist, and a directory, which exists but cannot be
    // read as a file. The message must carry the system's text for that very error.
    const struct {
        const char* path;
        int error;
    } cases[] = {{"/tmp/qv_no_such_state", ENOENT}, {"/tmp/qv_state_dir", EISDIR}};
    for (const auto& c : cases) {
        ::setenv("QV_SIM_STATE", c.path, 1);
        StderrCapture capture;
        char name[64] = {};
        // An unreadable file is not an error to the caller: the call still succeeds and gives the
        // default.
        EXPECT_EQ(VexoCom_GetDeviceName(name), 0);
        EXPECT_STREQ(name, want);
        const std::vector<std::string> lines = capture.stop();
        ASSERT_EQ(lines.size(), 1u) << c.path;
        EXPECT_EQ(lines[0], std::string("vexo-sim: ") + c.path + ": cannot read: " + std::strerror(c.error));
    }
}

// ---- shared status area --------------------------------------------------

// The area as another process sees it, without the stand-in.
unsigned char* attach_raw(bool create) {
    // Without create, the area must exist already, so a null result also tells the caller that
    // nobody has made it.
    const int id = ::shmget(QV_SHM_STATUS_KEY, QV_SHM_STATUS_SIZE, create ? IPC_CREAT | 0666 : 0);
    if (id < 0) return nullptr;
    void* p = ::shmat(id, nullptr, 0);
    // shmat reports failure as the address -1, not as null, so it is turned into null for the
    // callers.
    return p == reinterpret_cast<void*>(-1) ? nullptr : static_cast<unsigned char*>(p);
}

TEST_F(Sim, FlagSetByAnotherProcessIsSeen) {
    int handle = 0;
    ASSERT_EQ(VexoCom_ShmInit(QV_SHM_STATUS_KEY, QV_SHM_STATUS_SIZE, &handle), 0);
    // Neither of the values expected below, so a read that copies nothing is noticed.
    unsigned char byte = 0xEE;
    ASSERT_EQ(VexoCom_ShmGetData(&byte, 1, QV_SHM_ALL_LOGS_FLAG, &handle), 0);
    EXPECT_EQ(byte, 0);  // a new area is zero
    // The child finds the area by its key alone. Its exit status tells what went wrong: 1 for no
    // area, 2 for a failed detach.
    EXPECT_EQ(in_child([] {
                  unsigned char* area = attach_raw(false);
                  if (area == nullptr) return 1;
                  area[QV_SHM_ALL_LOGS_FLAG] = 1;
                  area[QV_SHM_PUBLISH_SUPPRESS] = 0x42;
                  return ::shmdt(area) == 0 ? 0 : 2;
              }),
              0);
    ASSERT_EQ(VexoCom_ShmGetData(&byte, 1, QV_SHM_ALL_LOGS_FLAG, &handle), 0);
    EXPECT_EQ(byte, 1);
    ASSERT_EQ(VexoCom_ShmGetData(&byte, 1, QV_SHM_PUBLISH_SUPPRESS, &handle), 0);
    EXPECT_EQ(byte, 0x42);
    EXPECT_EQ(VexoCom_ShmRelease(1, &handle), 0);
}

TEST_F(Sim, FlagPutIsSeenByAnotherProcess) {
    int handle = 0;
    ASSERT_EQ(VexoCom_ShmInit(QV_SHM_STATUS_KEY, QV_SHM_STATUS_SIZE, &handle), 0);
    unsigned char byte = 0x5A;
    ASSERT_EQ(VexoCom_ShmPutData(&byte, 1, QV_SHM_RESUME_FLAG, &handle), 0);
    // Released before the child looks, so the byte must outlive the detaching: a System V area
    // stays until it is removed.
    EXPECT_EQ(VexoCom_ShmRelease(1, &handle), 0);
    EXPECT_EQ(in_child([] {
                  unsigned char* area = attach_raw(false);
                  // The byte itself travels back as the exit status. 255 stands for a missing area
                  // and cannot be mistaken for the 0x5A that was put.
                  return area == nullptr ? 255 : area[QV_SHM_RESUME_FLAG];
              }),
              0x5A);
}

TEST_F(Sim, AreaMadeByAnotherProcessIsJoined) {
    // Here the area exists before the first init. The child does not detach, since the end of a
    // process does that, and its data stays behind.
    EXPECT_EQ(in_child([] {
                  unsigned char* area = attach_raw(true);
                  if (area == nullptr) return 1;
                  area[QV_SHM_PUBLISH_SUPPRESS] = 9;
                  return 0;
              }),
              0);
    int handle = 0;
    // Init has to join this area and keep its contents; clearing it would lose the 9.
    ASSERT_EQ(VexoCom_ShmInit(QV_SHM_STATUS_KEY, QV_SHM_STATUS_SIZE, &handle), 0);
    unsigned char byte = 0;
    ASSERT_EQ(VexoCom_ShmGetData(&byte, 1, QV_SHM_PUBLISH_SUPPRESS, &handle), 0);
    EXPECT_EQ(byte, 9);
    EXPECT_EQ(VexoCom_ShmRelease(1, &handle), 0);
}

// Asks the kernel how many attachments the area has, in this process and others together. It gives
// -1 when there is no area or the query fails.
int attachments() {
    const int id = ::shmget(QV_SHM_STATUS_KEY, QV_SHM_STATUS_SIZE, 0);
    shmid_ds info{};
    if (id < 0 || ::shmctl(id, IPC_STAT, &info) < 0) return -1;
    return static_cast<int>(info.shm_nattch);
}

TEST_F(Sim, ReleaseDetachesAndEndsTheHandle) {
    int first = 0, second = 0;
    ASSERT_EQ(VexoCom_ShmInit(QV_SHM_STATUS_KEY, QV_SHM_STATUS_SIZE, &first), 0);
    // A second init in the same process makes an attachment and a handle of its own, so the count
    // below is 2.
    ASSERT_EQ(VexoCom_ShmInit(QV_SHM_STATUS_KEY, QV_SHM_STATUS_SIZE, &second), 0);
    EXPECT_NE(first, second);
    EXPECT_EQ(attachments(), 2);
    unsigned char byte = 7;
    ASSERT_EQ(VexoCom_ShmPutData(&byte, 1, 100, &first), 0);
    // Release overwrites the handle with -1, so its old number is saved to show that it no longer
    // works either.
    const int old = first;
    EXPECT_EQ(VexoCom_ShmRelease(1, &first), 0);
    EXPECT_EQ(attachments(), 1);
    EXPECT_EQ(first, -1);
    int stale = old;
    EXPECT_EQ(VexoCom_ShmGetData(&byte, 1, 100, &stale), -1);
    byte = 0;
    EXPECT_EQ(VexoCom_ShmGetData(&byte, 1, 100, &second), 0);  // the other attachment still works
    EXPECT_EQ(byte, 7);
    EXPECT_EQ(VexoCom_ShmRelease(1, &second), 0);
    EXPECT_EQ(attachments(), 0);
}

TEST_F(Sim, CopiesAreBoundsChecked) {
    int handle = 0;
    ASSERT_EQ(VexoCom_ShmInit(QV_SHM_STATUS_KEY, QV_SHM_STATUS_SIZE, &handle), 0);
    // Large enough to hold the 4097 bytes of the case that goes one past the area.
    static unsigned char buffer[QV_SHM_STATUS_SIZE + 8];
    // A copy is allowed when offset plus length stays within 4096: one byte at 4095 fits, two do
    // not, and an empty copy at 4096 does. In the last case that sum would overflow an int, so it
    // must be refused without relying on the sum.
    const struct {
        int length, offset, result;
    } cases[] = {{1, 4095, 0}, {2, 4095, -1}, {1, 4096, -1},
                 {4096, 0, 0}, {4097, 0, -1}, {0, 4096, 0},
                 {-1, 0, -1},  {1, -1, -1},   {0x7fffffff, 0x7fffffff, -1}};
    for (const auto& c : cases) {
        EXPECT_EQ(VexoCom_ShmGetData(buffer, c.length, c.offset, &handle), c.result) << c.length << "@" << c.offset;
        EXPECT_EQ(VexoCom_ShmPutData(buffer, c.length, c.offset, &handle), c.result) << c.length << "@" << c.offset;
    }
    // A handle that no init has filled, and a null one, are refused even while a real handle is
    // open.
    int never = 0;
    unsigned char byte = 0;
    EXPECT_EQ(VexoCom_ShmGetData(&byte, 1, 0, &never), -1);
    EXPECT_EQ(VexoCom_ShmGetData(&byte, 1, 0, nullptr), -1);
    EXPECT_EQ(VexoCom_ShmRelease(1, &handle), 0);
}

// ---- event-log semaphore -------------------------------------------------

int sem_value(int id) { return ::semctl(id, 0, GETVAL); }

TEST_F(Sim, NewSemaphoreIsFreeAndDownHoldsItAgainstOthers) {
    const int id = VexoCom_SemInit(QV_SEM_EVENTLOG_KEY);
    ASSERT_GE(id, 0);
    // The id must be the system's own for this key, so other processes can reach the same
    // semaphore.
    EXPECT_EQ(::semget(QV_SEM_EVENTLOG_KEY, 1, 0), id);
    ASSERT_EQ(sem_value(id), 1);  // not held: else the down below would block for ever
    // A second init finds the same semaphore and leaves its value alone.
    EXPECT_EQ(VexoCom_SemInit(QV_SEM_EVENTLOG_KEY), id);
    EXPECT_EQ(sem_value(id), 1);

    ASSERT_EQ(VexoCom_SemDown(id), 0);
    EXPECT_EQ(sem_value(id), 0);
    EXPECT_EQ(in_child([id] {
                  // With IPC_NOWAIT a down on a held semaphore fails with EAGAIN at once; without
                  // it the child would block and the test would hang.
                  sembuf op{0, -1, IPC_NOWAIT};
                  return ::semop(id, &op, 1) < 0 && errno == EAGAIN ? 0 : 1;
              }),
              0);
    ASSERT_EQ(VexoCom_SemUp(id), 0);
    EXPECT_EQ(sem_value(id), 1);
}

TEST_F(Sim, ExistingSemaphoreKeepsItsValue) {
    // Made directly, so it starts at 0, which looks exactly like a held semaphore. Init may not
    // raise it to 1, or it would free a lock that another process holds.
    const int id = ::semget(QV_SEM_EVENTLOG_KEY, 1, IPC_CREAT | 0666);  // new: value 0
    ASSERT_GE(id, 0);
    ASSERT_EQ(sem_value(id), 0);
    EXPECT_EQ(VexoCom_SemInit(QV_SEM_EVENTLOG_KEY), id);
    EXPECT_EQ(sem_value(id), 0);
}

TEST_F(Sim, SemaphoreHeldByADeadProcessIsGivenBack) {
    const int id = VexoCom_SemInit(QV_SEM_EVENTLOG_KEY);
    ASSERT_GE(id, 0);
    ASSERT_EQ(sem_value(id), 1);
    // The child takes the semaphore and ends without giving it back. The value of 1 below
    // therefore depends on the kernel undoing the down when the process dies.
    EXPECT_EQ(in_child([id] { return VexoCom_SemDown(id) == 0 && sem_value(id) == 0 ? 0 : 1; }), 0);
    EXPECT_EQ(sem_value(id), 1);
}

TEST_F(Sim, SemaphoreOperationsOnANonHandleFail) {
    EXPECT_EQ(VexoCom_SemDown(-1), -1);
    EXPECT_EQ(VexoCom_SemUp(-1), -1);
}

// ---- process-number files ------------------------------------------------

TEST_F(Sim, ReadPIDFile) {
    // Blanks and newlines before the number are skipped and text after it is ignored. A negative
    // number, one too large for an int, text without a number, an empty file and a missing one all
    // give 0.
    const struct {
        const char* content;
        int pid;
    } cases[] = {{"1234\n", 1234}, {"  42\n", 42}, {"77 extra\n", 77},   {"\n9", 9},  {"", 0},
                 {"abc\n", 0},     {"-5\n", 0},    {"99999999999\n", 0}, {nullptr, 0}};
    const char path[] = "/tmp/qv_test.pid";
    for (const auto& c : cases) {
        ::unlink(path);
        // The file of the previous case has just been removed, so a null content really means that
        // there is no file.
        if (c.content != nullptr) qvtest::write_file(path, c.content);
        EXPECT_EQ(VexoCom_ReadPIDFile(path), c.pid) << (c.content ? c.content : "(missing)");
    }
}

// ---- record file ---------------------------------------------------------

TEST_F(Sim, PlayerControlAndEventLogAreRecordedOneLineEach) {
    set_sim_record();
    char line[512] = "Player is stopped. Go to update.";
    // A newline, a backslash and a carriage return would break or blur a record line. They are
    // written as two characters each, so every event stays on one line and can be told from text
    // that already held a backslash.
    char tricky[512] = "two\nlines \\ and\r";
    EXPECT_EQ(VexoCom_StopMainPlayer(), 0);
    EXPECT_EQ(VexoCom_Write_EventLog(line, 4097), 0);
    EXPECT_EQ(VexoCom_Write_EventLog(tricky, -2), 0);
    EXPECT_EQ(VexoCom_StartMainPlayer(), 0);
    EXPECT_EQ(sim_record_lines(),
              (std::vector<std::string>{"stop-main-player", "event-log 4097 Player is stopped. Go to update.",
                                        "event-log -2 two\\nlines \\\\ and\\r", "start-main-player"}));
}

// The start is recorded even when it reports a failure.
TEST_F(Sim, StartResultComesFromTheState) {
    set_sim_record();
    set_sim_state("start_player_result = -3\n");
    EXPECT_EQ(VexoCom_StartMainPlayer(), -3);
    EXPECT_EQ(sim_record_lines(), std::vector<std::string>{"start-main-player"});
}

TEST_F(Sim, RecordLinesOfSeveralProcessesAreKept) {
    set_sim_record();
    VexoCom_StopMainPlayer();
    // The child's line must land between the parent's two, so each process has to add to the file
    // instead of rewriting it. With no state set, the start gives 0, which is also the expected
    // exit status.
    EXPECT_EQ(in_child([] { return VexoCom_StartMainPlayer(); }), 0);
    VexoCom_StopMainPlayer();
    EXPECT_EQ(sim_record_lines(),
              (std::vector<std::string>{"stop-main-player", "start-main-player", "stop-main-player"}));
}

TEST_F(Sim, NothingIsRecordedWithoutARecordFile) {
    ::unlink(qvtest::kSimRecordPath);
    // SetUp has cleared the record variable and any old file is gone, so a file found at the end
    // can only come from these calls.
    char line[512] = "x";
    VexoCom_StopMainPlayer();
    VexoCom_StartMainPlayer();
    VexoCom_Write_EventLog(line, 1);
    EXPECT_FALSE(exists(qvtest::kSimRecordPath));
}

TEST_F(Sim, UnwritableRecordFileIsReported) {
    ::setenv("QV_SIM_RECORD", "/tmp/qv_no_such_dir/record", 1);
    StderrCapture capture;
    VexoCom_StopMainPlayer();
    // Stopping the player must still return when the record cannot be written; the only trace is
    // this one message.
    const std::vector<std::string> lines = capture.stop();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], std::string("vexo-sim: /tmp/qv_no_such_dir/record: cannot append: ") + std::strerror(ENOENT));
}

// ---- The fetch command stand-in (sim/zxwget) -----------------------------------

// Runs sim/zxwget with args behind the Wget at wget; the wait status.
int run_zxwget(const std::string& wget, const std::vector<std::string>& args) {
    // Flushed before the fork, as in in_child, so pending output is not written twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Set after the fork, so the variable reaches the command but not the tests that follow.
        setenv("QV_WGET", wget.c_str(), 1);
        std::vector<char*> argv;
        const std::string command = QV_SOURCE_DIR "/sim/zxwget";
        // The list only borrows these characters; command and args live until execv has read them.
        // execv does not change them, which makes the casts harmless.
        argv.push_back(const_cast<char*>(command.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only when execv fails. The status 127, the shell's own for a command not found,
        // keeps that apart from the results the tests expect.
        _exit(127);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    return status;
}

// A scripted Wget that writes the given log to its "-o" file, then ends as told.
std::string scripted_wget(const std::string& log, const std::string& end) {
    // The log is kept in a file that the script copies, so its text needs no shell quoting. Both
    // paths are fixed, so each call replaces the script of the one before.
    const std::string log_file = "/tmp/scripted-wget.log";
    qvtest::write_file(log_file, log);
    const std::string path = "/tmp/scripted-wget";
    // The script looks through its arguments for one that begins with -o and takes the rest as the
    // target. The file name must therefore be attached to the option, as the tests below do.
    qvtest::write_file(path, "#!/bin/sh\nfor a; do case $a in -o*) cp " + log_file + " \"${a#-o}\";; esac; done\n" +
                                 end + "\n");
    // Without the execute permission the script could not be started as a command.
    chmod(path.c_str(), 0755);
    return path;
}

// Every byte as Wget wrote it, the password's letters in other words
// included; only 1.21's closing summary takes the player's form.
TEST(Zxwget, LeavesTheLogAsWgetWroteItApartFromTheSummary) {
    // The one-letter password also occurs inside "player", "Giving up" and "upgrade", and as a
    // word by itself, so hiding it by plain replacement would damage the log.
    const std::string body =
        "Logging in as player ... Logged in!\nGiving up.\n\nupgrade/stemp p\nFINISHED --2026-12-26 01:00:00--\n"
        "Total wall clock time: 0s\n";
    // The summary names 1 file and then 12 bytes; it must come out as "Downloaded: 12 bytes in 1
    // files", with the rate dropped.
    const std::string wget = scripted_wget(body + "Downloaded: 1 files, 12 in 0s (35.7 KB/s)\n", "exit 0");
    const int status = run_zxwget(wget, {"ftp://127.0.0.1/x", "--password=p", "-o/tmp/ftpret.txt"});
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(qvtest::read_file("/tmp/ftpret.txt"), body + "Downloaded: 12 bytes in 1 files\n");
    // 1.10's own summary, and a log without one, stay byte for byte.
    for (const std::string& log :
         {body + "Downloaded: 12 bytes in 1 files\n", body, std::string("cut in the dots ...")}) {
        // These runs end with status 1, so the log must stay whole after a failed fetch too. The
        // last one has no final newline and may not gain one.
        run_zxwget(scripted_wget(log, "exit 1"), {"ftp://127.0.0.1/x", "--password=p", "-o/tmp/ftpret.txt"});
        EXPECT_EQ(qvtest::read_file("/tmp/ftpret.txt"), log);
    }
}

// A Wget ended by a signal: the stand-in ends by the same signal, as the
// player's command, which is Wget itself, would.
TEST(Zxwget, PassesASignalDeathOn) {
    for (int number : {SIGABRT, SIGKILL, SIGSEGV}) {
        SCOPED_TRACE(number);
        // The script sends the signal to itself, $$ being its own process number, after it has
        // written the log.
        const std::string wget = scripted_wget("  350K .......... ....", "kill -" + std::to_string(number) + " $$");
        const int status = run_zxwget(wget, {"ftp://127.0.0.1/x", "-o/tmp/ftpret.txt"});
        // The wait status must show a death by signal. An ordinary exit with a number that stands
        // for the signal, as a shell would report it, does not pass.
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), number);
        // The unfinished last line is kept as it was, without a newline added.
        EXPECT_EQ(qvtest::read_file("/tmp/ftpret.txt"), "  350K .......... ....");
    }
}

}  // namespace
