// The player description report and the initial report, which sends the
// player's whole status in a fixed order.
#include "platform/device_name.h"
#include "platform/status_area.h"
#include "platform/vexocom.h"
#include "qvagent.h"
#include "server_link/report_call.h"
#include "soapStub.h"

void GetPlayerDescAndSend(char* deviceName) {
    // The sizes are those the platform call expects. Zeroed, the buffers are valid empty texts
    // even if it writes nothing.
    char company[128] = {};
    char location[128] = {};
    char description[512] = {};
    VexoCom_GetPlayerDescription(company, location, description);
    qv::Report report;
    ns1__Player_USCOREDesc record;
    record.DeviceName = deviceName;
    record.Company = company;
    record.Location = location;
    record.Desc = description;
    _ns1__GetPlayerDescService request;
    // The request only points at record, so record has to stay in scope until send() returns.
    request.PlayerDesc = &record;
    _ns1__GetPlayerDescServiceResponse response;
    report.send(soap_call___ns1__GetPlayerDescService, request, response,
                {"Send Player Description Info ok!!", "[qvagent] GetPlayerDescAndSend() Retry: %d \n"});
}

void GetPlayerDesc(void) {
    qv::DeviceName name;
    GetPlayerDescAndSend(name.text);
}

// Fetches the device name once and hands the same buffer to each report in turn. The reports
// return nothing, so the sequence goes on without learning whether one was delivered.
void GetPlayerInitInfoAndSend(void) {
    qv::DeviceName name;
    GetSysInfoAndSend(name.text);
    GetStorageInfoAndSend(name.text);
    GetMonitorInfoAndSend(name.text);
    GetTimeInfoAndSend(name.text);
    GetTimerInfoAndSend(name.text);
    GetLANInfoAndSend(name.text);
    GetEmergencyInfoAndSend(name.text);
    GetPlayerPlayInfoAndSend(name.text);
    const unsigned char resuming = qv::read_status_byte(QV_SHM_RESUME_FLAG);
    const unsigned char suppressed = qv::read_status_byte(QV_SHM_PUBLISH_SUPPRESS);
    // Either byte being nonzero skips the schedule report alone; the log and description still
    // follow. An unreadable byte counts as 0 and so does not hold the report back.
    if (resuming == 0 && suppressed == 0) GetSchedulePublishedInfoAndSend(name.text);
    GetSysLogFileAndSend(name.text);
    GetPlayerDescAndSend(name.text);
}

void GetPlayerInitInfo(void) { GetPlayerInitInfoAndSend(); }
