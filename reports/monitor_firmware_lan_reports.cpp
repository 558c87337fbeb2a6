// Monitor, firmware and network reports.
#include <cstdio>

#include "platform/device_name.h"
#include "platform/firmware_versions.h"
#include "platform/vexocom.h"
#include "qvagent.h"
#include "server_link/report_call.h"
#include "soapStub.h"

namespace {
// EEPROM network-type byte: 1 is the wireless module, anything else wired.
constexpr int kLanTypeWireless = 1;
}  // namespace

// Takes the monitor state straight from the platform and sends the integer as it comes, without a
// range check.
void GetMonitorInfoAndSend(char* deviceName) {
    qv::Report report;
    ns1__Monitor_USCOREInfo record;
    record.DeviceName = deviceName;
    record.OnOff = VexoCom_GetMonitorStatus();
    _ns1__MonitorInfoService request;
    request.MonitorInfo = &record;
    _ns1__MonitorInfoServiceResponse response;
    report.send(soap_call___ns1__MonitorInfoService, request, response,
                {"[qvagent] Send Monitor Info ok", "[qvagent] GetMonitorInfoAndSend() Retry:%d \n"});
}

// Entry point for a caller without a device name: the name's buffer lives on this stack frame,
// which outlasts the nested call.
void GetMonitorInfo(void) {
    qv::DeviceName name;
    GetMonitorInfoAndSend(name.text);
}

void GetFirmwareInfoAndSend(char* deviceName) {
    qv::Report report;
    // Constructing this object makes the platform calls, so the versions are those of this moment;
    // kernel numbers 4 and 9 become "V4.9". It is a local of this function so that its buffers
    // last through send().
    qv::FirmwareVersions versions;

    ns1__Firmware_USCOREInfo record;
    record.DeviceName = deviceName;
    record.SysVersion = versions.system;
    record.KernelVersion = versions.kernel;
    record.LoaderVersion = versions.loader;
    _ns1__FirmwareInfoService request;
    request.FirmwareInfo = &record;
    _ns1__FirmwareInfoServiceResponse response;
    report.send(soap_call___ns1__FirmwareInfoService, request, response,
                {"[qvagent] Send Firmware Info ok", "[qvagent] GetFirmwareInfoAndSend() Retry: %d \n"});
}

void GetFirmwareInfo(void) {
    qv::DeviceName name;
    GetFirmwareInfoAndSend(name.text);
}

// Collects the network settings from three platform calls and sends them as one record. Their
// results are not checked, so whatever a call leaves unwritten goes out with its starting value,
// empty text or 0.
void GetLANInfoAndSend(char* deviceName) {
    char mac[32] = {};
    char ip[16] = {};
    char mask[16] = {};
    char gateway[16] = {};
    char dns_server[128] = {};
    char lan_type[64] = {};
    char dhcp_server[1] = {};
    int dhcp = 0;
    // The EEPROM reader stores a single byte and leaves the zeroing to its caller. Without the 0,
    // stray upper bytes could make a stored 1 compare unequal to kLanTypeWireless.
    int type_byte = 0;
    // The addresses always come from the wired interface, whatever the type byte says.
    VexoCom_GetHostNetInfo("eth0", &dhcp, ip, mac, mask, gateway);

    qv::Report report;
    VexoCom_GetDNSServer(dns_server);
    sigma_read_eeprom(QV_EEPROM_LAN_TYPE, &type_byte);
    // A byte of 1 gives "Wireless"; 0, 2 or 255 gives "Ethernet", and so does a read that stores
    // nothing.
    std::snprintf(lan_type, sizeof lan_type, "%s", type_byte == kLanTypeWireless ? "Wireless" : "Ethernet");

    ns1__LAN_USCOREInfo record;
    record.DeviceName = deviceName;
    record.MAC = mac;
    record.DHCPEnable = dhcp;
    record.DHCPServer = dhcp_server;
    record.IPAddr = ip;
    record.Mask = mask;
    record.Gateway = gateway;
    record.DNSServer = dns_server;
    record.LANType = lan_type;
    _ns1__LANInfoService request;
    request.LANInfo = &record;
    _ns1__LANInfoServiceResponse response;
    report.send(soap_call___ns1__LANInfoService, request, response,
                {"[qvagent] Send LAN Info ok", "[qvagent] GetLANInfoAndSend() Retry : %d \n"});
}

void GetLANInfo(void) {
    qv::DeviceName name;
    GetLANInfoAndSend(name.text);
}
