/* The player's platform library (libvexo) and the media chip's EEPROM reader,
 * as the agent library calls them. The library defines none of these: on the
 * player they come from the platform's own shared libraries, in development
 * from the stand-ins under sim/.
 *
 * Every operation returns an integer. Text results are zero-terminated and fit
 * the buffer sizes given in the comments. */
#pragma once

#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Settings and state, one text buffer each. */
int VexoCom_GetDeviceName(char* name);                                     /* 64 bytes */
int VexoCom_GetPlayerName(char* name);                                     /* 64 */
int VexoCom_GetPlayerResolution(char* text);                               /* 64 */
int VexoCom_GetNTPServerIP(char* address);                                 /* 64 */
int VexoCom_GetFWVersion(char* version);                                   /* 64 */
int VexoCom_GetScheduleFileName(char* name);                               /* 64; empty: no schedule */
int VexoCom_GetDNSServer(char* server);                                    /* 128 */
int VexoCom_GetServerIP(char* address);                                    /* 24 */
int VexoCom_GetSysLogFileName(char* path);                                 /* 256: the memory event log */
int VexoCom_GetTimeZone(char* zone);                                       /* 8: "GMT+h" / "GMT-h"; -1 on failure */
int VexoCom_GetPlayerDescription(char* company,                            /* 128 */
                                 char* location,                           /* 128 */
                                 char* description);                       /* 512 */
int VexoCom_GetHostNetInfo(const char* interfaceName, int* dhcp, char* ip, /* 16 */
                           char* mac,                                      /* 32 */
                           char* mask,                                     /* 16 */
                           char* gateway);                                 /* 16 */
int VexoCom_GetKernelVersion(int* major, int* minor);
int VexoCom_GetLoaderVersion(int* major, int* minor);
int VexoCom_GetPlayerSpaceInfo(float* totalKiB, float* usedKiB);
/* Points *now at the local time, held by the platform. */
int VexoCom_GetDate(struct tm** now);

/* Integer settings and states. */
int VexoCom_GetServerPort(void); /* 0: none configured */
int VexoCom_GetMemoryUsage(void);
int VexoCom_GetNTPOnOff(void);
int VexoCom_GetTDSTOnOff(void);
int VexoCom_GetMonitorStatus(void);
int VexoCom_GetPlayerPlayStatus(void);

/* Processes and the player. */
int VexoCom_ReadPIDFile(const char* path); /* process number, 0 if none */
int VexoCom_StopMainPlayer(void);
int VexoCom_StartMainPlayer(void);
int VexoCom_Write_EventLog(char* text, int type); /* text: 511 characters at most */

/* System V semaphore and shared memory. */
int VexoCom_SemInit(int key); /* handle */
int VexoCom_SemDown(int handle);
int VexoCom_SemUp(int handle);
int VexoCom_ShmInit(int key, int size, int* handle);
int VexoCom_ShmGetData(void* buffer, int length, int offset, int* handle);
int VexoCom_ShmPutData(void* buffer, int length, int offset, int* handle);
int VexoCom_ShmRelease(int detach, int* handle);

/* EEPROM: stores the byte at address in *value (the caller zeroes it). */
int sigma_read_eeprom(int address, int* value);

#ifdef __cplusplus
}
#endif

/* Fixed keys, sizes and addresses the library uses. */
#define QV_SHM_STATUS_KEY 7977
#define QV_SHM_STATUS_SIZE 4096
#define QV_SHM_RESUME_FLAG 1
#define QV_SHM_PUBLISH_SUPPRESS 30
#define QV_SHM_ALL_LOGS_FLAG 34
#define QV_SEM_EVENTLOG_KEY 7981

#define QV_EEPROM_TIMER_FLAGS 6
#define QV_EEPROM_TIMER_FIRST 7 /* 7..14: daily on/off, monitor on/off, hour and minute each */
#define QV_EEPROM_RING_INDEX 71
#define QV_EEPROM_LAN_TYPE 85
