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

/* Sets the server address for the following reports.
 * Returns: m_SerevrIP; left empty when the address is null or longer than 31 characters (refused). */
QVAGENT_API char* GetInfoFunInit(char* serverAddress);
/* Rebuilds the endpoint URL from m_SerevrIP.
 * Returns: the URL's length. */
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
/* Sends the all-logs signal (1 start, 0 end). The text stays valid until the next call.
 * Returns: the reply's Status text; "" when the reply carried none; "ok" when all attempts failed. */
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
/* One call of a schedule transfer; fetches the device name into deviceName (64 bytes).
 * Returns: "ok" whatever the outcome. */
QVAGENT_API char* SendScheduleDataToServer(char* deviceName, char* uid, char* fileName, int order, char* data);

/* ---- Event-log files and uploads -------------------------------------------
 * Uploads are bracketed by the all-logs signal and send nothing while the
 * all-logs flag (status area byte 34) is set. */
QVAGENT_API void GetSystemLog(void);
QVAGENT_API void GetSysLogFileAndSend(char* deviceName);
/* allFlag not empty: every ring slot but the current one; null is taken as empty.
 * Returns: the end signal's reply text (as SendPlayerAllLogsFlagToServer); "ok" when out of memory. */
QVAGENT_API char* GetAllSystemLog(char* allFlag);
QVAGENT_API char* GetAllSysLogFileAndSend(char* deviceName, char* allFlag);
/* One call of an event-log transfer.
 * Returns: "ok" whatever the outcome. */
QVAGENT_API char* SendSysLogDataToServer(char* deviceName, char* fileName, int order, char* data);
/* Moves the untagged events into a new batch.
 * Returns: 1 when the file was loaded; 0 when it cannot be (missing, not XML, larger than 4 MiB). */
QVAGENT_API int AddTagintoSysLogFile(char* path);
/* Exports the newest batch to "/tmp/Agentevent.log" and writes that path into path (at least 20 bytes).
 * Returns: 1 exported; 0, path unchanged, when there is nothing to export or it cannot be written. */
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

/* Report helpers. Returns, one function a line:
 * getLibraryFileSize: the size in KiB of the first entry of /mnt/system whose name holds ".img"; 0 when none.
 * GetServerIPwithPort: 1 (dst holds "address:port", port 80 when the platform gives 0).
 * GetTimeZoneWoGMT: 1; -1 when the platform gives no time zone.
 * GetETStatus: 1 when the feed "/tmp/et.rss" was read (text and TTL filled); 0 when it cannot be (off). */
QVAGENT_API int getLibraryFileSize();
QVAGENT_API int GetServerIPwithPort(char* dst);     /* dst: 64 bytes */
QVAGENT_API int GetTimeZoneWoGMT(char* dst);        /* dst: 64 bytes, cleared */
QVAGENT_API int GetETStatus(char* text, char* ttl); /* 256 and 8 bytes */

/* File list and its releases.
 * GetPlayerFileList returns: the number of entries listed; 0 when there is no program; -1 when
 * list is null, the media folder cannot be read, or a program folder fails (the entries found stay). */
QVAGENT_API int GetPlayerFileList(FileList_Node** list);
QVAGENT_API void Free_FileList(FileList_Node** list);
QVAGENT_API void Free_ListNode(paramter_node_t** list);

/* Zero-filled blocks; node_free ignores a null pointer.
 * node_malloc returns: the block; null for a negative size or when memory runs out. */
QVAGENT_API void* node_malloc(int size);
QVAGENT_API void node_free(void* block);

/* Heartbeat time log "/tmp/HBMessage.txt" and small utilities. The texts of
 * GetPlayerTime and int_to_str live in buffers that the next call reuses. Returns:
 * WriteTimeStamp: 0 when the whole line was appended; -1 (EOF) otherwise, the file as it was.
 * GetPlayerTime: the local time as "Y/M/D hh:mm:ss".
 * int_to_str: the last two decimal digits of number.
 * toUpperString: text, changed in place to upper case; null for null. */
QVAGENT_API int WriteTimeStamp(char* retry);
QVAGENT_API char* GetPlayerTime(char* unused);
QVAGENT_API char* int_to_str(unsigned int number);
QVAGENT_API char* toUpperString(char* text);

/* Event-log transfers: appends the URL encoding of source to the text in
 * destination (letters, digits, "-", "_", "." kept, space as "+", every other
 * byte "%xx"); destination must hold three bytes per source byte.
 * Returns: 0. */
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
    int ftpMode; /* 0: active FTP; otherwise passive */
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
    char name[64]; /* package name without ".zor" */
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

/* Fetch log. Returns:
 * getftpfilenumber: the count of the log's last 17 bytes ("... in N files"); -1 when the log is
 *   missing, not a regular file, or its tail holds no summary.
 * check_wget_log: mode 1: 0 when a line holds text, -2 when none does; other modes: -2 when
 *   found, 0 when not; -1 when the log cannot be opened.
 * GetCharCountInString: the number of '/' in text; 0 for null. */
QVAGENT_API int getftpfilenumber();
QVAGENT_API int check_wget_log(char* logPath, char* text, int mustBePresent);
QVAGENT_API int GetCharCountInString(char* text, const char* unused);

/* Schedule and programs. A refused record (a line "Debug:NAME() refused: ...") gives the failure
 * result. Returns:
 * download_schedulefile: the last run's file count: 1 means the schedule was fetched; -1 refused.
 * download_programs: 1 when the fetched schedule loaded and has a root element, -1 otherwise.
 * download_oneprogram: files fetched (its XML plus the folder's count); 1 when the folder's count
 *   is unreadable; -1 when the XML or the folder could not be fetched, or refused.
 * download_OneVirtualProgram: 0 always (its total is printed: "downloading NAME finished --- N files"). */
QVAGENT_API int download_schedulefile(RVN_Download_Schedule_Param* source);
QVAGENT_API int download_programs(RVN_Download_Schedule_Param* source);
QVAGENT_API int download_oneprogram(RVN_Download_Schedule_Param* source, const char* program);
QVAGENT_API int download_OneVirtualProgram(RVN_Download_VirtualProgram_Param* program);

/* Resume of an unfinished schedule download. Returns:
 * WriteInfoFile: 1 written; 0 otherwise (refused, or the file cannot be written).
 * ReadInfoFile: 1 read; -1 otherwise, the record left as it was.
 * CheckRedownload: -1 without a resume file; 1 when the resume flag is 1 or this process's resume
 *   thread is still running; 0 when the thread was started; else the thread library's error number.
 * is_file_exist: 1 when the path exists, -1 otherwise.
 * redownload_thread: null, once its resume is done. */
QVAGENT_API int WriteInfoFile(RVN_Download_Schedule_Param* source);
QVAGENT_API int ReadInfoFile(RVN_Download_Schedule_Param* source);
QVAGENT_API int CheckRedownload();
QVAGENT_API int is_file_exist(char* path);
QVAGENT_API void* redownload_thread(void* unused);

/* Firmware and update packages. Returns:
 * download_kernel: the last run's file count: 1 means the firmware was fetched; -1 refused.
 * download_ZADurivufile: the single run's file count: 1 means the package was fetched; -1 refused.
 * GetPushAddZORFile: 1 with the list stored (null when the package adds nothing) for an
 *   "SDReplace" package with a "media" element; 0 and nothing stored otherwise.
 * Download_AllUpdateFiles: the sum of the entries' counts (-1 for an entry that gives none); 0 for null.
 * Free_ZORFileListNode, Free_FileListNode, FileNode_free: nothing (null ignored). */
QVAGENT_API int download_kernel(RVN_Download_Schedule_Param* source);
QVAGENT_API int download_ZADurivufile(RVN_ZADurivu_Param* source);
QVAGENT_API int GetPushAddZORFile(char* packagePath, ZORFileList** list);
QVAGENT_API int Download_AllUpdateFiles(RVN_ZADurivu_Param* source, ZORFileList* list);
QVAGENT_API void Free_ZORFileListNode(ZORFileList* list);
QVAGENT_API void Free_FileListNode(IndexFileList** list);
QVAGENT_API void FileNode_free(void* node);

/* Player control around an update. Returns:
 * StopPlayerDoUpdate, clean_temp, log_write, diffupgrade_log_write: 0.
 * StartPlayerCancelUpdate: the platform's VexoCom_StartMainPlayer result.
 * IsProcExist: 1 when /proc/PID exists, 0 otherwise. */
QVAGENT_API int StopPlayerDoUpdate();
QVAGENT_API int StartPlayerCancelUpdate();
QVAGENT_API int IsProcExist(int pid);
QVAGENT_API int clean_temp(char* subDirectory);
QVAGENT_API int log_write(char* line, int type);
QVAGENT_API int diffupgrade_log_write(char* line);

#endif /* __cplusplus */

#endif /* QVAGENT_H */
