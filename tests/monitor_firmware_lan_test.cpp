// Monitor, firmware and network reports as the server received them.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/hb_server.h"
#include "support/sim_state.h"
#include "support/text.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

using qvtest::text;

// Checks the monitor, firmware and LAN reports end to end: each test puts values into the
// simulated platform state, calls an entry point and compares what a local server received with
// the fields expected, in order. Setup gives the server's address to GetInfoFunInit before any
// report is sent, and the server lives as long as the fixture. Most tests go through the report
// helper, which also names the success line and the operation. The last one calls the senders
// directly with a name of its own and reads the collected requests from the server.
struct MonitorFirmwareLanTest : ::testing::Test {
    qvtest::HbServer server;
    void SetUp() override {
        qvtest::reset_sleeps();
        GetInfoFunInit(text(server.address().c_str()));
    }
    // Adds the newline that ends the success line, so the tests can give the bare text.
    qvtest::HbRequest report(void (*entry)(), const char* operation, const char* success) {
        return server.one_report(entry, std::string(success) + "\n", operation);
    }
};

TEST_F(MonitorFirmwareLanTest, MonitorStateIsSentUnchanged) {
    // The values -1 and 42 show that the status is passed on as it is, not reduced to on or off.
    for (const char* state : {"0", "1", "-1", "42"}) {
        SCOPED_TRACE(state);
        qvtest::set_sim_state(std::string("device_name = M1\nmonitor_status = ") + state + "\n");
        auto r = report(GetMonitorInfo, "MonitorInfoService", "[qvagent] Send Monitor Info ok");
        EXPECT_EQ(r.fields, (Fields{{"DeviceName", "M1"}, {"OnOff", state}}));
    }
}

TEST_F(MonitorFirmwareLanTest, FirmwareVersions) {
    struct Case {
        const char* state;
        const char* kernel;
        const char* loader;
    };
    // A version is two whole numbers, not a decimal fraction: 2.10 stays V2.10 and does not become
    // V2.1, while 007.08 loses its leading zeros and becomes V7.8.
    const Case cases[] = {
        {"kernel_version = 2.6\nloader_version = 1.12\n", "V2.6", "V1.12"},
        {"kernel_version = 2.10\nloader_version = 0.0\n", "V2.10", "V0.0"},
        {"kernel_version = 007.08\nloader_version = 123456.654321\n", "V7.8", "V123456.654321"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        qvtest::set_sim_state(std::string("device_name = F1\nfw_version = QV 3.1 build 42\n") + c.state);
        auto r = report(GetFirmwareInfo, "FirmwareInfoService", "[qvagent] Send Firmware Info ok");
        EXPECT_EQ(r.fields, (Fields{{"DeviceName", "F1"},
                                    {"SysVersion", "QV 3.1 build 42"},
                                    {"KernelVersion", c.kernel},
                                    {"LoaderVersion", c.loader}}));
    }
}

TEST_F(MonitorFirmwareLanTest, LanTypeByteAndEth0Settings) {
    struct Case {
        const char* type_line;  // empty: the byte is not set and reads 0
        const char* dhcp;
        const char* type;
    };
    // Only the byte value 1 means Wireless; 0, 2, 255 and an unset byte all give Ethernet. DHCP is
    // on for some Ethernet rows and off for others, so neither field can be taken from the other.
    const Case cases[] = {
        {"eeprom.85 = 1\n", "1", "Wireless"},
        {"eeprom.85 = 0\n", "0", "Ethernet"},
        {"eeprom.85 = 2\n", "1", "Ethernet"},
        {"eeprom.85 = 255\n", "0", "Ethernet"},
        {"", "1", "Ethernet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type_line);
        qvtest::set_sim_state(std::string("device_name = L1\nip = 10.1.2.3\nmac = 00:1A:2B:3C:4D:5E\n"
                                          "mask = 255.255.0.0\ngateway = 10.1.0.1\ndns_server = 10.1.0.53 10.1.0.54\n"
                                          "dhcp = ") +
                              c.dhcp + "\n" + c.type_line);
        auto r = report(GetLANInfo, "LANInfoService", "[qvagent] Send LAN Info ok");
        // DHCPServer is expected as an empty field rather than left out, and both DNS addresses
        // travel in one field with the space between them.
        EXPECT_EQ(r.fields, (Fields{{"DeviceName", "L1"},
                                    {"MAC", "00:1A:2B:3C:4D:5E"},
                                    {"DHCPEnable", c.dhcp},
                                    {"DHCPServer", ""},
                                    {"IPAddr", "10.1.2.3"},
                                    {"Mask", "255.255.0.0"},
                                    {"Gateway", "10.1.0.1"},
                                    {"DNSServer", "10.1.0.53 10.1.0.54"},
                                    {"LANType", c.type}}));
    }
}

TEST_F(MonitorFirmwareLanTest, FullLengthPlatformTextsArriveWhole) {
    // With the terminating null these texts take exactly 32 and 128 bytes, so losing even one
    // character at the end would show in the comparison.
    const std::string mac(31, 'm');
    const std::string dns(127, 'd');
    qvtest::set_sim_state("ip = 255.255.255.255\nmask = 255.255.255.254\ngateway = 192.168.100.200\nmac = " + mac +
                          "\ndns_server = " + dns + "\n");
    auto r = report(GetLANInfo, "LANInfoService", "[qvagent] Send LAN Info ok");
    ASSERT_NE(r.field("MAC"), nullptr);
    EXPECT_EQ(*r.field("MAC"), mac);
    EXPECT_EQ(*r.field("DNSServer"), dns);
    EXPECT_EQ(*r.field("IPAddr"), "255.255.255.255");
    EXPECT_EQ(*r.field("Mask"), "255.255.255.254");
    EXPECT_EQ(*r.field("Gateway"), "192.168.100.200");
}

TEST_F(MonitorFirmwareLanTest, SendersUseTheGivenDeviceName) {
    // The platform's name differs from the one passed in, so a sender that fetched the name itself
    // would fail here.
    qvtest::set_sim_state("device_name = platform-name\n");
    qvtest::Capture capture;
    GetMonitorInfoAndSend(text("caller"));
    GetFirmwareInfoAndSend(text("caller"));
    GetLANInfoAndSend(text("caller"));
    // Capturing ends before the checks, so that their failure messages are not caught with the
    // library's output.
    capture.stop();
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    for (const auto& r : requests) {
        // Stops the test before a missing field's null pointer is dereferenced on the next line.
        ASSERT_NE(r.field("DeviceName"), nullptr) << r.operation;
        EXPECT_EQ(*r.field("DeviceName"), "caller") << r.operation;
    }
}

}  // namespace
