/* A host written in C against the C part of the header: every plain entry
 * point is linked from the library. Built as strict C99 with every warning an
 * error, so a declaration of the C part that C cannot read fails the build. */
#include "qvagent.h"

#include <stdio.h>
#include <string.h>

/* Pairs an entry point's name with its address, so that main can name the one that turns out null.
   The entry points differ in their signatures, so each address is cast to one common pointer type.
   C allows such a conversion, but a call through the wrong type is undefined: function is compared
   with NULL here and must not be called. */
struct entry {
    const char* name;
    void (*function)(void);
};

/* Taking a function's address makes the linker look for its definition, so a row for an entry
   point the library lacks normally stops the build before main can run. An entry point added to
   the header is covered only once it has a row here. The loop takes its limit from the array's
   size, so no count needs changing. */
static const struct entry entries[] = {
    {"GetInfoFunInit", (void (*)(void))GetInfoFunInit},
    {"GetInfoSOAPInit", (void (*)(void))GetInfoSOAPInit},
    {"GetStorageInfo", (void (*)(void))GetStorageInfo},
    {"GetStorageInfoAndSend", (void (*)(void))GetStorageInfoAndSend},
    {"GetSysInfo", (void (*)(void))GetSysInfo},
    {"GetSysInfoAndSend", (void (*)(void))GetSysInfoAndSend},
    {"GetTimeInfo", (void (*)(void))GetTimeInfo},
    {"GetTimeInfoAndSend", (void (*)(void))GetTimeInfoAndSend},
    {"GetTimerInfo", (void (*)(void))GetTimerInfo},
    {"GetTimerInfoAndSend", (void (*)(void))GetTimerInfoAndSend},
    {"GetMonitorInfo", (void (*)(void))GetMonitorInfo},
    {"GetMonitorInfoAndSend", (void (*)(void))GetMonitorInfoAndSend},
    {"GetFirmwareInfo", (void (*)(void))GetFirmwareInfo},
    {"GetFirmwareInfoAndSend", (void (*)(void))GetFirmwareInfoAndSend},
    {"GetLANInfo", (void (*)(void))GetLANInfo},
    {"GetLANInfoAndSend", (void (*)(void))GetLANInfoAndSend},
    {"GetEmergencyInfo", (void (*)(void))GetEmergencyInfo},
    {"GetEmergencyInfoAndSend", (void (*)(void))GetEmergencyInfoAndSend},
    {"GetPlayerPlayInfo", (void (*)(void))GetPlayerPlayInfo},
    {"GetPlayerPlayInfoAndSend", (void (*)(void))GetPlayerPlayInfoAndSend},
    {"SendSchedulePublishedFlagStartToServer", (void (*)(void))SendSchedulePublishedFlagStartToServer},
    {"SendSchedulePublishedFlagEndToServer", (void (*)(void))SendSchedulePublishedFlagEndToServer},
    {"GetSchedulePublishedInfo", (void (*)(void))GetSchedulePublishedInfo},
    {"GetSchedulePublishedInfoAndSend", (void (*)(void))GetSchedulePublishedInfoAndSend},
    {"GetScheduleUpdateStatusInfo", (void (*)(void))GetScheduleUpdateStatusInfo},
    {"GetFWUpdateStatusInfo", (void (*)(void))GetFWUpdateStatusInfo},
    {"SendPlayerAllLogsFlagToServer", (void (*)(void))SendPlayerAllLogsFlagToServer},
    {"GetPlayerListFileList", (void (*)(void))GetPlayerListFileList},
    {"GetPlayerFileListAndSend", (void (*)(void))GetPlayerFileListAndSend},
    {"GetPlayerDesc", (void (*)(void))GetPlayerDesc},
    {"GetPlayerDescAndSend", (void (*)(void))GetPlayerDescAndSend},
    {"GetPlayerInitInfo", (void (*)(void))GetPlayerInitInfo},
    {"GetPlayerInitInfoAndSend", (void (*)(void))GetPlayerInitInfoAndSend},
    {"GetScheduleFile", (void (*)(void))GetScheduleFile},
    {"GetScheduleFileAndSend", (void (*)(void))GetScheduleFileAndSend},
    {"SendScheduleDataToServer", (void (*)(void))SendScheduleDataToServer},
    {"GetSystemLog", (void (*)(void))GetSystemLog},
    {"GetSysLogFileAndSend", (void (*)(void))GetSysLogFileAndSend},
    {"GetAllSystemLog", (void (*)(void))GetAllSystemLog},
    {"GetAllSysLogFileAndSend", (void (*)(void))GetAllSysLogFileAndSend},
    {"SendSysLogDataToServer", (void (*)(void))SendSysLogDataToServer},
    {"AddTagintoSysLogFile", (void (*)(void))AddTagintoSysLogFile},
    {"NewTempSysLogFile", (void (*)(void))NewTempSysLogFile},
};

int main(void) {
    /* Declared outside the loop because its final value, the number of rows checked, is printed at
       the end: 43 for the present table. */
    size_t i;
    /* A writable array, so that the library is not handed a string literal, which C does not allow
       to be modified. */
    char address[] = "192.0.2.7:8080";
    for (i = 0; i < sizeof entries / sizeof entries[0]; ++i) {
        if (entries[i].function == NULL) {
            printf("c_host: %s is not linked\n", entries[i].name);
            return 1;
        }
    }
    /* The exported address, as a C host reads it. */
    if (strcmp(GetInfoFunInit(address), "192.0.2.7:8080") != 0 || strcmp(m_SerevrIP, address) != 0) {
        /* Reached when the returned text or the exported m_SerevrIP differs from the address. The
           || finishes its left side first, so the variable is read only after GetInfoFunInit has
           run. */
        printf("c_host: the server address is not kept\n");
        return 1;
    }
    printf("c_host: %u plain entry points linked, endpoint of %d characters\n", (unsigned)i, GetInfoSOAPInit());
    return 0;
}
