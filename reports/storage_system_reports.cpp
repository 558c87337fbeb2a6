// Storage and system reports.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/device_name.h"
#include "platform/system_root.h"
#include "qvagent.h"
#include "server_link/report_call.h"
#include "soapStub.h"

namespace {}

// Gives the size in KiB of the first entry, in alphasort order, with ".img" anywhere in its name,
// so "a.img.old" matches too. The result is 0 when the directory cannot be read or no name
// matches.
int getLibraryFileSize() {
    dirent** entries = nullptr;
    int count = scandir(qv::kSystemDisk, &entries, nullptr, alphasort);
    // A failed scandir returns -1; entries then still holds its initial null, which free accepts.
    if (count <= 0) {
        std::free(entries);
        return 0;
    }
    int size_kib = 0;
    for (int i = 0; i < count; ++i) {
        if (std::strstr(entries[i]->d_name, ".img") == nullptr) continue;
        // Only the first image counts, even when its status cannot be read.
        char path[512];
        std::snprintf(path, sizeof path, "%s/%s", qv::kSystemDisk, entries[i]->d_name);
        struct stat st {};
        // Whole KiB only, the remainder dropped: 2047 bytes count as 1.
        if (stat(path, &st) == 0) size_kib = static_cast<int>(st.st_size / 1024);
        break;
    }
    // scandir allocates each entry as well as the array. The search above stops at its first
    // match, so freeing needs its own pass over the full count.
    for (int i = 0; i < count; ++i) std::free(entries[i]);
    std::free(entries);
    return size_kib;
}

// dst must have room for 64 bytes, the limit used below. An unconfigured port, 0, is written as
// 80, so the text ends in ":80".
int GetServerIPwithPort(char* dst) {
    char address[24] = {};
    VexoCom_GetServerIP(address);
    int port = VexoCom_GetServerPort();
    if (port == 0) port = 80;
    std::snprintf(dst, 64, "%s:%d", address, port);
    return 1;
}

void GetStorageInfoAndSend(char* deviceName) {
    qv::Report report;
    float total = 0.0f;
    float used = 0.0f;
    VexoCom_GetPlayerSpaceInfo(&total, &used);
    float image = static_cast<float>(getLibraryFileSize());

    ns1__Storage_USCOREInfo record;
    record.DeviceName = deviceName;
    // All three figures are in KiB. With total 1000, used 400 and image 150, the report carries
    // 850 as total and 600 as free; the image is taken off the total only.
    record.TotalSpace = total - image;
    record.FreeSpace = total - used;
    _ns1__StorageInfoService request;
    request.StorageInfo = &record;
    _ns1__StorageInfoServiceResponse response;
    report.send(soap_call___ns1__StorageInfoService, request, response,
                {"[qvagent] Send Storage Info ok", "[qvagent] GetStorageInfoAndSend() Retry: %d \n"});
}

void GetStorageInfo(void) {
    qv::DeviceName name;
    GetStorageInfoAndSend(name.text);
}

void GetSysInfoAndSend(char* deviceName) {
    qv::Report report;
    char server[64] = {};
    char player[64] = {};
    char resolution[64] = {};
    GetServerIPwithPort(server);
    // Read again because GetServerIPwithPort keeps its port to itself. This field carries the
    // configured number, so 0 stays 0 here while the server text shows 80.
    int port = VexoCom_GetServerPort();
    VexoCom_GetPlayerName(player);
    LONG64 memory = VexoCom_GetMemoryUsage();
    VexoCom_GetPlayerResolution(resolution);

    ns1__System_USCOREInfo record;
    record.DeviceName = deviceName;
    record.ServerIP = server;
    record.ServerPort = port;
    record.PlayerName = player;
    record.MemoryUsage = memory;
    record.DisplayRes = resolution;
    _ns1__SystemInfoService request;
    request.SystemInfo = &record;
    _ns1__SystemInfoServiceResponse response;
    report.send(soap_call___ns1__SystemInfoService, request, response,
                {"[qvagent] Send System Info ok", "[qvagent] GetSysInfoAndSend() Retry: %d \n"});
}

void GetSysInfo(void) {
    qv::DeviceName name;
    GetSysInfoAndSend(name.text);
}
