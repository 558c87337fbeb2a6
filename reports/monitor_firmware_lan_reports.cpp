// Monitor, firmware and network reports.
#include <cstdio>

#include "platform/device_name.h"
#include "platform/vexocom.h"
#include "qvagent.h"
#include "server_link/report_call.h"
#include "soapStub.h"

namespace {
// EEPROM network-type byte: 1 is the wireless module, anything else wired.
constexpr int kLanTypeWireless = 1;
}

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

void GetMonitorInfo(void) {
    qv::DeviceName name;
    GetMonitorInfoAndSend(name.text);
}

void GetFirmwareInfoAndSend(char* deviceName) {
    qv::Report report;
    char system_version[64] = {};
    char kernel_version[64] = {};
    char loader_version[64] = {};
    int kernel_major = 0, kernel_minor = 0, loader_major = 0, loader_minor = 0;
    VexoCom_GetFWVersion(system_version);
    VexoCom_GetKernelVersion(&kernel_major, &kernel_minor);
    VexoCom_GetLoaderVersion(&loader_major, &loader_minor);
    std::snprintf(kernel_version, sizeof kernel_version, "V%d.%d", kernel_major, kernel_minor);
    std::snprintf(loader_version, sizeof loader_version, "V%d.%d", loader_major, loader_minor);

    ns1__Firmware_USCOREInfo record;
    record.DeviceName = deviceName;
    record.SysVersion = system_version;
    record.KernelVersion = kernel_version;
    record.LoaderVersion = loader_version;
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

void GetLANInfoAndSend(char* deviceName) {
    char mac[32] = {};
    char ip[16] = {};
    char mask[16] = {};
    char gateway[16] = {};
    char dns_server[128] = {};
    char lan_type[64] = {};
    char dhcp_server[1] = {};
    int dhcp = 0;
    int type_byte = 0;
    // The addresses always come from the wired interface, whatever the type byte says.
    VexoCom_GetHostNetInfo("eth0", &dhcp, ip, mac, mask, gateway);

    qv::Report report;
    VexoCom_GetDNSServer(dns_server);
    sigma_read_eeprom(QV_EEPROM_LAN_TYPE, &type_byte);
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
