/* qvagent: the player's server-link library, as the host (the player's agent
 * daemon) calls it.
 *
 * The plain entry points have C linkage and can be called from C. The helpers
 * and utilities in the C++ section carry decorated names that encode their
 * argument types; they are callable from C++ only.
 *
 * Every entry point blocks the calling thread until its work is done; the
 * library takes no lock of its own, so the host makes one call at a time. */
#ifndef QVAGENT_H
#define QVAGENT_H

/* Exported from the library, whose other symbols are all hidden. */
#define QVAGENT_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Server endpoint ---------------------------------------------------- */

/* The management server's address: host name or dotted IPv4, optionally
 * ":port"; at most 31 characters. */
QVAGENT_API extern char m_SerevrIP[32];

/* Sets the server address for the following reports and returns m_SerevrIP.
 * An address longer than 31 characters is refused: m_SerevrIP is left empty. */
QVAGENT_API char* GetInfoFunInit(char* serverAddress);
/* Rebuilds the endpoint URL from m_SerevrIP; returns its length. */
QVAGENT_API int GetInfoSOAPInit(void);

/* ---- Status reports ------------------------------------------------------
 * Each entry point without arguments fetches the device name and calls its
 * sender; a sender takes the device name (read only). None returns a result:
 * a report that fails five attempts is dropped. */
QVAGENT_API void GetStorageInfo(void);
QVAGENT_API void GetStorageInfoAndSend(char* deviceName);
QVAGENT_API void GetSysInfo(void);
QVAGENT_API void GetSysInfoAndSend(char* deviceName);
QVAGENT_API void GetTimeInfo(void);
QVAGENT_API void GetTimeInfoAndSend(char* deviceName);
QVAGENT_API void GetTimerInfo(void);
QVAGENT_API void GetTimerInfoAndSend(char* deviceName);
QVAGENT_API void GetMonitorInfo(void);
QVAGENT_API void GetMonitorInfoAndSend(char* deviceName);
QVAGENT_API void GetFirmwareInfo(void);
QVAGENT_API void GetFirmwareInfoAndSend(char* deviceName);
QVAGENT_API void GetLANInfo(void);
QVAGENT_API void GetLANInfoAndSend(char* deviceName);
QVAGENT_API void GetEmergencyInfo(void);
QVAGENT_API void GetEmergencyInfoAndSend(char* deviceName);
QVAGENT_API void GetPlayerPlayInfo(void);
QVAGENT_API void GetPlayerPlayInfoAndSend(char* deviceName);

/* ---- Schedule publication and update results ---------------------------- */
QVAGENT_API void SendSchedulePublishedFlagStartToServer(void);
QVAGENT_API void SendSchedulePublishedFlagEndToServer(void);
QVAGENT_API void GetSchedulePublishedInfo(void);
QVAGENT_API void GetSchedulePublishedInfoAndSend(char* deviceName);
/* result: "OK" in any case reports success (1), anything else failure (-1). */
QVAGENT_API void GetScheduleUpdateStatusInfo(char* result);
QVAGENT_API void GetFWUpdateStatusInfo(char* result);

/* ---- Event-log signal ----------------------------------------------------- */
/* Sends the all-logs signal (1 start, 0 end); returns the reply's Status text,
 * "" when the reply carried none, "ok" when all attempts failed. The text
 * stays valid until the next call. */
QVAGENT_API char* SendPlayerAllLogsFlagToServer(char* deviceName, int onOff);

/* ---- Player file list ----------------------------------------------------- */
QVAGENT_API void GetPlayerListFileList(char* fileListId, char* userGroup);
QVAGENT_API void GetPlayerFileListAndSend(char* fileListId, char* userGroup);

/* ---- Player description and initial report ------------------------------ */
QVAGENT_API void GetPlayerDesc(void);
QVAGENT_API void GetPlayerDescAndSend(char* deviceName);
/* Sends the status reports, the schedule-published report (unless a resumed
 * download or the platform suppresses it), the single-file event-log upload
 * and the description, in this order. */
QVAGENT_API void GetPlayerInitInfo(void);
QVAGENT_API void GetPlayerInitInfoAndSend(void);

/* ---- Schedule upload ------------------------------------------------------
 * uid: the server's transfer identifier (may be null). The current schedule
 * goes as a file transfer; without one, a default schedule "default.she". */
QVAGENT_API void GetScheduleFile(char* uid);
QVAGENT_API void GetScheduleFileAndSend(char* uid);
/* One call of a schedule transfer; fetches the device name into deviceName
 * (64 bytes). Returns "ok" whatever the outcome. */
QVAGENT_API char* SendScheduleDataToServer(char* deviceName, char* uid, char* fileName, int order, char* data);

/* ---- Event-log files and uploads -------------------------------------------
 * Uploads are bracketed by the all-logs signal and send nothing while the
 * all-logs flag (status area byte 34) is set. */
QVAGENT_API void GetSystemLog(void);
QVAGENT_API void GetSysLogFileAndSend(char* deviceName);
/* allFlag not empty: every ring slot but the current one; null is taken as
 * empty. Returns the end signal's reply text. */
QVAGENT_API char* GetAllSystemLog(char* allFlag);
QVAGENT_API char* GetAllSysLogFileAndSend(char* deviceName, char* allFlag);
/* One call of an event-log transfer; returns "ok" whatever the outcome. */
QVAGENT_API char* SendSysLogDataToServer(char* deviceName, char* fileName, int order, char* data);
/* Moves the untagged events into a new batch; 1 when the file was loaded, 0
 * when it cannot be (missing, not XML, larger than 4 MiB). */
QVAGENT_API int AddTagintoSysLogFile(char* path);
/* Exports the newest batch to "/tmp/Agentevent.log" and writes that path into
 * path (at least 20 bytes); 0, path unchanged, when there is nothing to export. */
QVAGENT_API int NewTempSysLogFile(char* path);

#ifdef __cplusplus
} /* extern "C" */

/* One entry of the player's file list. */
struct FileList_Node {
    char fileName[128];
    int reserved;
    char programName[128];
    FileList_Node* next;
};

/* One program name while the media folder is walked. */
struct paramter_node_t {
    char name[256];
    paramter_node_t* next;
};

/* Report helpers. */
QVAGENT_API int getLibraryFileSize();
QVAGENT_API int GetServerIPwithPort(char* dst);                 /* dst: 64 bytes */
QVAGENT_API int GetTimeZoneWoGMT(char* dst);                    /* dst: 64 bytes, cleared */
QVAGENT_API int GetETStatus(char* text, char* ttl);             /* 256 and 8 bytes */

/* File list and its releases. */
QVAGENT_API int GetPlayerFileList(FileList_Node** list);
QVAGENT_API void Free_FileList(FileList_Node** list);
QVAGENT_API void Free_ListNode(paramter_node_t** list);

/* Zero-filled blocks; node_free ignores a null pointer. */
QVAGENT_API void* node_malloc(int size);
QVAGENT_API void node_free(void* block);

/* Heartbeat time log "/tmp/HBMessage.txt" and small utilities. The texts of
 * GetPlayerTime and int_to_str live in buffers that the next call reuses. */
QVAGENT_API int WriteTimeStamp(char* retry);
QVAGENT_API char* GetPlayerTime(char* unused);
QVAGENT_API char* int_to_str(unsigned int number);
QVAGENT_API char* toUpperString(char* text);

/* Event-log transfers: appends the URL encoding of source to the text in
 * destination (letters, digits, "-", "_", "." kept, space as "+", every other
 * byte "%xx"); destination must hold three bytes per source byte. Returns 0. */
QVAGENT_API int URLEncode(char* source, char* destination);

/* ---- Downloads, resume and player control ---------------------------------
 * Every download runs the fetch command "zxwget" (GNU Wget's command line)
 * with an argument list, never through a shell, and reads its log
 * "/tmp/ftpret.txt"; fetches are serialised within the process. Records are
 * the caller's and only read; their text fields must be terminated. */

/* An FTP source for a schedule, its programs, or a firmware file. */
struct RVN_Download_Schedule_Param {
    char name[64];     /* schedule name without ".she", or the firmware file's name */
    char ftpAddr[128]; /* not read */
    char ftpPath[256]; /* host[:port][/dir...], no scheme, no trailing slash */
    char ftpUser[64];
    char ftpPwd[64];
    int ftpMode;       /* 0: active FTP; otherwise passive */
};

/* One virtual program of a schedule, fetched from its own FTP server. */
struct RVN_Download_VirtualProgram_Param {
    char name[64];
    char ftpAddr[128]; /* host[:port] */
    char ftpPath[256]; /* absolute path of the program's XML file */
    char ftpUser[64];
    char ftpPwd[64];
    int ftpMode;
};

/* The FTP source of an update package and its files. */
struct RVN_ZADurivu_Param {
    char name[64];     /* package name without ".zor" */
    char ftpUser[64];
    char ftpPwd[64];
    char ftpPath[256];
    int ftpMode;
};

/* One file to be added by an update package; freed with Free_ZORFileListNode. */
struct ZORFileList {
    char name[128];
    ZORFileList* next;
};

/* The host's own list node; the library only frees such lists. */
struct IndexFileList {
    char payload[128];
    IndexFileList* next;
};

/* Fetch log. */
QVAGENT_API int getftpfilenumber();  /* files fetched by the last run, -1: unreadable */
QVAGENT_API int check_wget_log(char* logPath, char* text, int mustBePresent); /* 0, -2, or -1 */
QVAGENT_API int GetCharCountInString(char* text, const char* unused); /* number of '/' */

/* Schedule and programs; results as documented in the README. */
QVAGENT_API int download_schedulefile(RVN_Download_Schedule_Param* source);
QVAGENT_API int download_programs(RVN_Download_Schedule_Param* source);
QVAGENT_API int download_oneprogram(RVN_Download_Schedule_Param* source, const char* program);
QVAGENT_API int download_OneVirtualProgram(RVN_Download_VirtualProgram_Param* program);

/* Resume of an unfinished schedule download. */
QVAGENT_API int WriteInfoFile(RVN_Download_Schedule_Param* source);
QVAGENT_API int ReadInfoFile(RVN_Download_Schedule_Param* source);
QVAGENT_API int CheckRedownload();
QVAGENT_API int is_file_exist(char* path);
QVAGENT_API void* redownload_thread(void* unused);

/* Firmware and update packages. */
QVAGENT_API int download_kernel(RVN_Download_Schedule_Param* source);
QVAGENT_API int download_ZADurivufile(RVN_ZADurivu_Param* source);
QVAGENT_API int GetPushAddZORFile(char* packagePath, ZORFileList** list);
QVAGENT_API int Download_AllUpdateFiles(RVN_ZADurivu_Param* source, ZORFileList* list);
QVAGENT_API void Free_ZORFileListNode(ZORFileList* list);
QVAGENT_API void Free_FileListNode(IndexFileList** list);
QVAGENT_API void FileNode_free(void* node);

/* Player control around an update. */
QVAGENT_API int StopPlayerDoUpdate();
QVAGENT_API int StartPlayerCancelUpdate();
QVAGENT_API int IsProcExist(int pid);
QVAGENT_API int clean_temp(char* subDirectory);
QVAGENT_API int log_write(char* line, int type);
QVAGENT_API int diffupgrade_log_write(char* line);

#endif /* __cplusplus */

#endif /* QVAGENT_H */
