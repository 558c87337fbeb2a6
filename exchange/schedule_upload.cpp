// The schedule upload: the player's current schedule file as a file
// transfer, or a fixed default schedule when there is none.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exchange/file_transfer.h"
#include "platform/device_name.h"
#include "platform/export_guard.h"
#include "platform/full_pause.h"
#include "platform/system_root.h"
#include "platform/vexocom.h"
#include "qvagent.h"
#include "server_link/report_call.h"
#include "soapStub.h"

namespace {

// Paths have the library's usual 256 bytes (the schedule name alone may take
// 63); a path that still does not fit is treated as no schedule file.
constexpr size_t kPathBytes = 256;
const char kDefaultSchedule[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
    "<Schedule name=\"default\"  nProgram=\"0\" priority=\"4321\" nCommand=\"0\" />";
// The reply handed to the host, writable because the host's type is char*.
char ok_reply[] = "ok";

// The schedule's path, or false (with a line) when there is no usable one.
bool schedule_path(const char* scheduleName, char (&path)[kPathBytes]) {
    const char* root = qv::system_root();
    if (root == nullptr) {
        // Nothing to look for: the line shows an empty path.
        std::printf("ScheduleFilePath:%s\n", path);
        return false;
    }
    const int length = std::snprintf(path, sizeof path, "%s/%s/%s", root, "media", scheduleName);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
        std::memset(path, 0, sizeof path);
        std::printf("[qvagent] schedule path does not fit %zu bytes, the default schedule is sent\n", kPathBytes);
        return false;
    }
    std::printf("ScheduleFilePath:%s\n", path);
    return true;
}

void send_default_schedule(char* deviceName, char* uid) {
    char text[1024] = {};
    char encoded[2048] = {};
    char name[] = "default.she";
    std::memcpy(text, kDefaultSchedule, sizeof kDefaultSchedule);
    URLEncode(std::strstr(text, "<?xml"), encoded);
    SendScheduleDataToServer(deviceName, uid, name, 1, encoded);
    qv::pause_fully(1);
    SendScheduleDataToServer(deviceName, uid, name, 0, encoded);
}

void schedule_upload(char* uid) {
    std::printf("GetScheduleFileAndSend\n");
    GetInfoSOAPInit();
    qv::DeviceName device;
    char scheduleName[64] = {};
    VexoCom_GetScheduleFileName(scheduleName);
    char path[kPathBytes] = {};
    qv::File file;
    if (schedule_path(scheduleName, path)) file = qv::open_regular_file(path);

    if (!file || scheduleName[0] == '\0') {
        // The identifier goes on as the host gave it, null included.
        send_default_schedule(device.text, uid);
        return;
    }
    char empty[1] = {};
    char* tuid = uid != nullptr ? uid : empty;
    qv::TransferBuffers buffers;
    qv::transfer_file(
        std::move(file), buffers,
        [&](int order, char* data) {
            SendScheduleDataToServer(device.text, tuid, scheduleName, order, data);
            return true;  // nothing depends on it: a failed call is not reported further
        },
        true, scheduleName);
}

}  // namespace

char* SendScheduleDataToServer(char* deviceName, char* uid, char* fileName, int order, char* data) {
    qv::guard_export(
        [&] {
            char own_name[64] = {};
            char* name = deviceName != nullptr ? deviceName : own_name;
            std::memset(name, 0, sizeof own_name);
            VexoCom_GetDeviceName(name);
            // GetScheduleFileAndSend built the endpoint once for all its calls.
            qv::Report report{qv::Report::AsBuiltEndpoint{}};
            ns1__TransferFile_USCOREInfo record;
            record.DeviceName = name;
            record.TUID = uid;
            record.TFileName = fileName;
            record.TFileData = data;
            record.PackageOrder = order;
            _ns1__ScheduleFileService request;
            request.TransferFileInfo = &record;
            _ns1__ScheduleFileServiceResponse response;
            report.send(soap_call___ns1__ScheduleFileService, request, response,
                        {"[qvagent] SendScheduleDataToServer ok", "[qvagent] SendScheduleDataToServer() Retry: %d \n"});
        },
        // Out of memory: this call is lost like one whose five attempts failed.
        [&] {
            std::printf("[qvagent] SendScheduleDataToServer: out of memory, piece %d of %s not sent\n", order,
                        fileName != nullptr ? fileName : "");
        });
    return ok_reply;
}

void GetScheduleFileAndSend(char* uid) {
    qv::guard_export([&] { schedule_upload(uid); },
                     [] { std::puts("[qvagent] GetScheduleFileAndSend: out of memory, upload given up"); });
}

void GetScheduleFile(char* uid) { GetScheduleFileAndSend(uid); }
