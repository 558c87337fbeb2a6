// The all-logs signal that brackets a full event-log upload.
#include <cstdio>

#include "platform/export_guard.h"
#include "qvagent.h"
#include "server_link/report_call.h"
#include "soapStub.h"

namespace {
// The reply's storage goes with the report's context; the caller reads the
// text afterwards, so it is kept here until the next signal. A fixed buffer:
// keeping it needs no memory, and one reply text is at most kReplyMaxText.
char last_status[qv::kReplyMaxText + 1];
// The reply when no answer came, handed to the host like last_status.
char given_up_reply[] = "ok";

char* signal_all_logs(char* deviceName, int onOff) {
    qv::Report report;
    ns1__Player_USCOREGetAllLogs record;
    record.DeviceName = deviceName;
    record.OnOff = onOff;
    _ns1__GetPlayerAllLogs request;
    request.PlayerGetAllLogs = &record;
    _ns1__GetPlayerAllLogsResponse response;

    auto reply_status = [&]() -> const char* {
        // A reply without a Status gives the empty text: never "insert", and
        // distinct from the "ok" of a signal that was given up.
        const ns1__HBRespond* result = response.GetPlayerAllLogsResult;
        return result && result->Status ? result->Status : "";
    };
    bool sent = report.send(soap_call___ns2__GetPlayerAllLogs, request, response,
                            {"[qvagent] Send Player All Logs Flag ok, ret = %s\n",
                             "[qvagent] SendPlayerAllLogsFlagToServer() Retry: %d \n"},
                            reply_status);
    if (!sent) return given_up_reply;
    std::snprintf(last_status, sizeof last_status, "%s", reply_status());
    return last_status;
}

}  // namespace

char* SendPlayerAllLogsFlagToServer(char* deviceName, int onOff) {
    return qv::guard_export(
        given_up_reply, [&] { return signal_all_logs(deviceName, onOff); },
        [] { std::puts("[qvagent] SendPlayerAllLogsFlagToServer: out of memory, signal not sent"); });
}
