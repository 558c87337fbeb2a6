// Schedule-publish marks, the schedule-published report and the update-status reports.
#include <strings.h>

#include <cstdio>

#include "platform/device_name.h"
#include "platform/firmware_versions.h"
#include "platform/vexocom.h"
#include "qvagent.h"
#include "server_link/report_call.h"
#include "soapStub.h"

namespace {

// Shared by the three schedule-published reports, which differ only in where the device name comes
// from, the status word and the console lines. The request points at the record, and the record is
// filled from the caller's name buffer and a local array, so all of them have to stay alive until
// send returns. The second of the two lines is a format whose %d takes the retry number.
void send_publish_status(char* deviceName, const char* status, const qv::ReportLines& lines) {
    // The record gets a writable copy of the status. "Completed", the longest one used here, takes
    // 10 of the 16 bytes with its terminator; snprintf would cut a status longer than 15
    // characters.
    char status_text[16] = {};
    std::snprintf(status_text, sizeof status_text, "%s", status);
    ns1__SchPub_USCOREInfo record;
    record.DeviceName = deviceName;
    record.Status = status_text;
    _ns1__SchedulePublished request;
    request.SchPubInfo = &record;
    _ns1__SchedulePublishedResponse response;
    qv::Report report;
    report.send(soap_call___ns1__SchedulePublished, request, response, lines);
}

// The host's result text: "OK" in any case is success; anything else, a null text included, is failure.
int update_status(const char* result) { return result != nullptr && strcasecmp(result, "OK") == 0 ? 1 : -1; }

}  // namespace

void SendSchedulePublishedFlagStartToServer(void) {
    qv::DeviceName name;
    send_publish_status(name.text, "START",
                        {"[qvagent] SendSchedulePublishedFlagStartToServer ok",
                         "[qvagent] SendSchedulePublishedFlagStartToServer() Retry: %d \n"});
}

void SendSchedulePublishedFlagEndToServer(void) {
    qv::DeviceName name;
    send_publish_status(name.text, "END",
                        {"[qvagent] SendSchedulePublishedFlagEndToServer ok",
                         "[qvagent] SendSchedulePublishedFlagEndToServer() Retry: %d \n"});
}

// The caller supplies the device name here; GetSchedulePublishedInfo takes it from a
// qv::DeviceName and then ends in this call.
void GetSchedulePublishedInfoAndSend(char* deviceName) {
    send_publish_status(deviceName, "Completed",
                        {"[qvagent] Send Schedule Published Info ok",
                         "[qvagent] GetSchedulePublishedInfoAndSend() Retry: %d \n"});
}

void GetSchedulePublishedInfo(void) {
    qv::DeviceName name;
    GetSchedulePublishedInfoAndSend(name.text);
}

void GetScheduleUpdateStatusInfo(char* result) {
    qv::Report report;
    qv::DeviceName name;
    ns1__UpdateStatus record;
    record.DeviceName = name.text;
    // "OK" or "ok" gives 1; "OK " with a trailing blank, an empty text or null gives -1, so a
    // missing result is still reported, as a failure.
    record.Status = update_status(result);
    _ns1__UpdateStatusInfoService request;
    request.Status = &record;
    _ns1__UpdateStatusInfoServiceResponse response;
    report.send(soap_call___ns1__UpdateStatusInfoService, request, response,
                {"[qvagent] GetScheduleUpdateStatusInfo OK", "[qvagent] GetScheduleUpdateStatusInfo() Retry: %d\n"});
}

// Judges the result as GetScheduleUpdateStatusInfo does and adds the system, kernel and loader
// versions. The versions object fills the record, so it stays in scope until send has returned.
void GetFWUpdateStatusInfo(char* result) {
    qv::Report report;
    qv::DeviceName name;
    qv::FirmwareVersions versions;

    ns1__UpgradeFirmwareStatus record;
    record.DeviceName = name.text;
    record.SysVersion = versions.system;
    record.KernelVersion = versions.kernel;
    record.LoaderVersion = versions.loader;
    record.Status = update_status(result);
    _ns1__UpgradeFirmwareStatusService request;
    request.Status = &record;
    _ns1__UpgradeFirmwareStatusServiceResponse response;
    report.send(soap_call___ns1__UpgradeFirmwareStatusService, request, response,
                {"[qvagent] GetFWUpdateStatusInfo OK", "[qvagent] GetFWUpdateStatusInfo() Retry: %d\n"});
}
