// The event-log uploads: the single-file upload (newest complete ring slot
// and the memory event log) and the full upload (every slot not sent since
// the last one, its progress kept in the upload state file).
#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "exchange/file_transfer.h"
#include "exchange/upload_state.h"
#include "platform/device_name.h"
#include "platform/export_guard.h"
#include "platform/format_or_refuse.h"
#include "platform/status_area.h"
#include "platform/system_root.h"
#include "platform/vexocom.h"
#include "qvagent.h"
#include "server_link/report_call.h"
#include "soapStub.h"

namespace {

constexpr int kRingSlots = 168;
constexpr long long kRecentSeconds = 518400;  // six days
constexpr size_t kPathBytes = 256;
const char kConfigFolder[] = "config";
const char kEventLogPrefix[] = "eventlog_";
const char kEventLogSuffix[] = ".xml";
// The record's writable field for the upload's UID.
char upload_uid[] = "UID";
// The reply handed to the host, writable because the host's type is char*.
char ok_reply[] = "ok";

const char* or_empty(const char* text) { return text != nullptr ? text : ""; }

// False, with a line, when the text does not fit: a cut path or name would
// name another file.
bool format(char (&buffer)[kPathBytes], const char* what, const char* pattern, ...)
    __attribute__((format(printf, 3, 4)));
bool format(char (&buffer)[kPathBytes], const char* what, const char* pattern, ...) {
    va_list args;
    va_start(args, pattern);
    const bool whole = qv::format_whole(buffer, sizeof buffer, pattern, args);
    va_end(args);
    if (whole) return true;
    std::printf("[qvagent] %s does not fit %zu bytes, not sent\n", what, sizeof buffer);
    return false;
}

// A byte of the EEPROM that is not a slot number (168 and above) is taken
// modulo the ring, so that only the ring's own files are ever named.
int ring_index() {
    int value = 0;
    sigma_read_eeprom(QV_EEPROM_RING_INDEX, &value);
    return ((value % kRingSlots) + kRingSlots) % kRingSlots;
}

int slot_of(long long n) { return static_cast<int>(((n % kRingSlots) + kRingSlots) % kRingSlots); }

// One transfer record by the report call; true when an attempt succeeded.
// encoded_here: data is the library's own URLEncode output, not a host's text.
bool send_log_piece(char* deviceName, char* fileName, int order, char* data, bool encoded_here) {
    return qv::guard_export(
        false,
        [&] {
            qv::Report report;
            if (encoded_here) report.encoded_by_library(data);
            ns1__TransferFile_USCOREInfo record;
            record.DeviceName = deviceName;
            record.TUID = upload_uid;
            record.TFileName = fileName;
            record.TFileData = data;
            record.PackageOrder = order;
            _ns1__FileTransferService request;
            request.TransferFileInfo = &record;
            _ns1__FileTransferServiceResponse response;
            return report.send(soap_call___ns1__FileTransferService, request, response,
                               {"[qvagent] Send System Log Info %s ok\n",
                                "[qvagent] SendSysLogDataToServer() Retry: %d \n"},
                               [&] { return or_empty(fileName); });
        },
        // Out of memory: this piece is lost like one whose five attempts failed.
        [&] {
            std::printf("[qvagent] SendSysLogDataToServer: out of memory, piece %d of %s not sent\n", order,
                        or_empty(fileName));
        });
}

// What became of one file of the event log.
enum class Sent {
    nothing,  // no file (or one never sendable): nothing to deliver
    whole,    // every call of its transfer was taken
    failed,   // a call failed all its attempts
};

// One file of the event log; a file that does not open is skipped silently.
Sent send_event_log(qv::TransferBuffers& buffers, const char* path, char* deviceName, char* uploadName) {
    qv::File file = qv::open_regular_file(path);
    if (!file) return Sent::nothing;
    std::printf("[qvagent] Send to RI-Zizedu ==> %s\n", uploadName);
    return qv::transfer_file(
               std::move(file), buffers,
               [&](int order, char* data) { return send_log_piece(deviceName, uploadName, order, data, true); }, false,
               uploadName)
               ? Sent::whole
               : Sent::failed;
}

Sent send_ring_slot(qv::TransferBuffers& buffers, char* deviceName, int slot) {
    char path[kPathBytes], name[kPathBytes];
    if (!format(path, "event-log path", "/mnt/sd/config/eventlog_%d.xml", slot) ||
        !format(name, "upload name", "eventlog_%s_%d.xml", deviceName, slot))
        return Sent::nothing;  // never sendable: retrying it would hold the upload at this slot for good
    return send_event_log(buffers, path, deviceName, name);
}

void send_memory_log(qv::TransferBuffers& buffers, char* deviceName) {
    char path[kPathBytes] = {};
    VexoCom_GetSysLogFileName(path);
    if (path[kPathBytes - 1] != '\0') {
        std::printf("[qvagent] memory event-log path does not fit %zu bytes, not sent\n", kPathBytes);
        return;
    }
    char name[kPathBytes];
    if (!format(name, "upload name", "eventlog_%s_mem.xml", deviceName)) return;
    send_event_log(buffers, path, deviceName, name);
}

// Exactly the regular files "eventlog_*.xml" of the system partition's config
// folder, without a shell; directories of such a name are left alone.
void delete_system_event_logs() {
    char folder[kPathBytes];
    std::snprintf(folder, sizeof folder, "%s/%s", qv::kSystemDisk, kConfigFolder);
    DIR* dir = opendir(folder);
    if (dir == nullptr) return;
    const size_t prefix = sizeof kEventLogPrefix - 1, suffix = sizeof kEventLogSuffix - 1;
    while (const dirent* entry = readdir(dir)) {
        const size_t length = std::strlen(entry->d_name);
        if (length < prefix + suffix || std::strncmp(entry->d_name, kEventLogPrefix, prefix) != 0 ||
            std::strcmp(entry->d_name + length - suffix, kEventLogSuffix) != 0)
            continue;
        char path[kPathBytes * 2];
        std::snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
        unlink(path);
    }
    closedir(dir);
}

void print_state(const qv::UploadState& state) {
    std::printf("[qvagent] device name: %s\n", state.deviceName);
    std::printf("[qvagent] QV Server: %s\n", state.serverAddress);
    const time_t updated = state.updatedTime;
    char when[64] = {};
    if (ctime_r(&updated, when) == nullptr) std::snprintf(when, sizeof when, "%ld\n", static_cast<long>(updated));
    std::printf("[qvagent] last updated time: %s\n", when);
    std::printf("[qvagent] last updated index: %d\n", state.updatedIndex);
}

// Where the full upload starts; reads (and prints) the state file unless all slots are asked for.
int first_slot(const char* deviceName, const char* allFlag, int current, const char* statePath) {
    const int after_current = (current + 1) % kRingSlots;
    if (allFlag[0] != '\0') return after_current;
    qv::UploadState state{};
    if (!qv::read_upload_state(statePath, &state)) return after_current;
    print_state(state);
    // The first condition that holds decides.
    if (std::strcmp(state.deviceName, deviceName) != 0) {
        std::printf("[qvagent] device name is changed, delete all event log\n");
        char command[kPathBytes];
        std::snprintf(command, sizeof command, "rm -rf %s/%s/%s*.xml", qv::kSystemDisk, kConfigFolder, kEventLogPrefix);
        // The console line the host expects; the command is not run, the files are removed below.
        std::printf("[qvagent] cmd = %s\n", command);
        delete_system_event_logs();
        return current;
    }
    if (std::strcmp(state.serverAddress, m_SerevrIP) != 0) return after_current;
    // Signed: a clock set back counts as recent.
    if (static_cast<long long>(std::time(nullptr)) - state.updatedTime > kRecentSeconds) return after_current;
    return slot_of(state.updatedIndex);
}

void single_file_upload(char* deviceName) {
    if (qv::read_status_byte(QV_SHM_ALL_LOGS_FLAG) != 0) return;
    const char* reply = SendPlayerAllLogsFlagToServer(deviceName, 1);
    if (strcasecmp(reply, "insert") != 0) {
        // The server still hears the end of the upload.
        qv::guard_export(
            [&] {
                const int slot = (ring_index() + kRingSlots - 1) % kRingSlots;
                qv::TransferBuffers buffers;
                send_ring_slot(buffers, deviceName, slot);
                send_memory_log(buffers, deviceName);
            },
            [] { std::puts("[qvagent] GetSysLogFileAndSend: out of memory, event logs not sent"); });
    }
    SendPlayerAllLogsFlagToServer(deviceName, 0);
}

void write_state(const char* statePath, const char* deviceName, int updatedIndex) {
    qv::UploadState state{};
    std::snprintf(state.deviceName, sizeof state.deviceName, "%s", deviceName);
    std::snprintf(state.serverAddress, sizeof state.serverAddress, "%s", m_SerevrIP);
    state.updatedTime = static_cast<std::int32_t>(std::time(nullptr));
    state.updatedIndex = updatedIndex;
    if (!qv::write_upload_state(statePath, state))
        std::printf("[qvagent] cannot write upload state %s: %s, kept as it was\n", statePath, std::strerror(errno));
}

char* full_upload(char* deviceName, const char* allFlag) {
    char statePath[kPathBytes] = {};
    std::snprintf(statePath, sizeof statePath, "%s/%s/%s", qv::kSystemDisk, kConfigFolder, "log.dat");
    SendPlayerAllLogsFlagToServer(deviceName, 1);
    const int current = ring_index();
    const int start = first_slot(deviceName, allFlag, current, statePath);
    int end = current;
    if (end < start) end += kRingSlots;
    // The next upload starts at the first slot that did not reach the server
    // (a call of it failed all its attempts); the slots after it go again, the
    // server keeps transfers by name.
    int resume_at = end;
    bool delivered_before_failure = false;
    {
        qv::TransferBuffers buffers;
        for (int n = start; n < end; ++n) {
            const Sent sent = send_ring_slot(buffers, deviceName, n % kRingSlots);
            if (sent == Sent::whole && resume_at == end) delivered_before_failure = true;
            if (sent == Sent::failed && resume_at == end) resume_at = n;
        }
        send_memory_log(buffers, deviceName);
    }
    // Nothing reached the server before a slot failed: that slot may lie just
    // after the current one (no state file, the all flag, another server, six
    // days), and once the platform moves onto it the next window is empty and
    // the ring is never sent. The state as found (no file, or the old record)
    // sends next time what this upload was to send, and the slots since.
    if (resume_at != end && !delivered_before_failure) {
        std::puts("[qvagent] no event-log slot reached the server, upload state kept as it was");
    } else {
        write_state(statePath, deviceName, resume_at % kRingSlots);
    }
    qv::write_status_byte(QV_SHM_ALL_LOGS_FLAG, 0);
    return SendPlayerAllLogsFlagToServer(deviceName, 0);
}

}  // namespace

char* SendSysLogDataToServer(char* deviceName, char* fileName, int order, char* data) {
    send_log_piece(deviceName, fileName, order, data, false);
    return ok_reply;
}

void GetSysLogFileAndSend(char* deviceName) {
    char empty[1] = {};
    qv::guard_export([&] { single_file_upload(deviceName != nullptr ? deviceName : empty); },
                     [] { std::puts("[qvagent] GetSysLogFileAndSend: out of memory, upload given up"); });
}

void GetSystemLog(void) {
    qv::DeviceName name;
    GetSysLogFileAndSend(name.text);
}

char* GetAllSysLogFileAndSend(char* deviceName, char* allFlag) {
    char empty[1] = {};
    // A null all flag is taken as empty: the state file decides.
    return qv::guard_export(
        ok_reply, [&] { return full_upload(deviceName != nullptr ? deviceName : empty, or_empty(allFlag)); },
        [] { std::puts("[qvagent] GetAllSysLogFileAndSend: out of memory, upload given up"); });
}

char* GetAllSystemLog(char* allFlag) {
    qv::DeviceName name;
    return GetAllSysLogFileAndSend(name.text, allFlag);
}
