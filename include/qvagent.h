/* qvagent: the player's server-link library, as the host (the player's agent
 * daemon) calls it.
 *
 * The plain entry points have C linkage and can be called from C. The helpers,
 * utilities and downloads in the C++ section carry decorated names that
 * encode their argument types; they are callable from C++ only.
 *
 * The contract. Each function, or each family once, states in lines of its own:
 *   Returns:     what it gives back.
 *   Blocks:      how long it can hold the calling thread at worst, from the limits.
 *   Thread:      which thread may call it, and beside what.
 *   Environment: the variables it reads, and what happens when one is unset.
 *   Touches:     the files, shared memory, semaphores, processes and signals it uses.
 *   Prints:      what it writes, and to which stream.
 *
 * Threads: every entry point runs on the calling thread and blocks it until
 * its work is done. The host makes one call at a time. The only thread the
 * library starts is the resume thread of CheckRedownload (detached), which
 * runs downloads beside the host's calls; the one lock the library takes
 * serialises fetch runs between that thread and the host's downloads.
 *
 * Environment: QV_SYSTEM_PATH is the root of the player's system tree
 * (/mnt/system on the player): the downloads, the resume, clean_temp and the
 * schedule upload read it; the reports and the event-log upload use the fixed
 * /mnt/system and /mnt/sd instead. PATH finds the fetch command "zxwget" and
 * the ticker "tickerd". The host sets neither while a call or the resume
 * thread runs.
 *
 * Limits of one report call (every report, log piece and signal is one):
 * five attempts one second apart; an attempt connects within 10 s, waits at
 * most 20 s for each send or receive, and ends within 60 s. Worst case about
 * 305 s; a server that refuses the connection costs 5 s (the pauses). */
#ifndef QVAGENT_H
#define QVAGENT_H

/* Exported from the library, whose other symbols are all hidden. */
#define QVAGENT_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Server endpoint ----------------------------------------------------
 * The management server's address: host name or dotted IPv4, optionally
 * ":port"; at most 31 characters. Every report rebuilds the endpoint
 * "http://ADDRESS/qvserver/doruzavaravi.asmx" from it; with it empty, every
 * attempt fails at once.
 * Returns:
 *   GetInfoFunInit: m_SerevrIP; left empty when the address is null or longer than 31 characters (refused).
 *   GetInfoSOAPInit: the endpoint URL's length.
 * Blocks: no.
 * Thread: the host's; never while a report is under way (each report reads the address).
 * Environment: none.
 * Touches: memory only (m_SerevrIP and the endpoint).
 * Prints: stdout, a too-long address: "[qvagent] GetInfoFunInit() server address longer than 31 characters refused". */
QVAGENT_API extern char m_SerevrIP[32];
QVAGENT_API char* GetInfoFunInit(char* serverAddress);
QVAGENT_API int GetInfoSOAPInit(void);

/* ---- Status reports ------------------------------------------------------
 * Each entry point without arguments fetches the device name and calls its
 * sender; a sender takes the device name (read only).
 * Returns: nothing; a report that fails five attempts is dropped.
 * Blocks: one report call (at worst about 305 s).
 * Thread: the host's, one report at a time; safe beside the resume thread, which makes no report.
 * Environment: none (the system image is looked for under the fixed /mnt/system).
 * Touches: one TCP connection per attempt to m_SerevrIP; the platform's settings (VexoCom_*) and
 *   EEPROM; GetStorageInfo* lists /mnt/system; GetEmergencyInfo* reads "/tmp/et.rss".
 * Prints: stdout, the report's success line or a retry line per failed attempt
 *   ("[qvagent] Send Storage Info ok", "[qvagent] GetStorageInfoAndSend() Retry: N ");
 *   stderr, the SOAP runtime's fault report of each failed attempt. */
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

/* ---- Schedule publication and update results ----------------------------
 * Returns: nothing.
 * Blocks: one report call (at worst about 305 s).
 * Thread: the host's, as the status reports.
 * Environment: none.
 * Touches: one TCP connection per attempt to m_SerevrIP; the platform's settings.
 * Prints: stdout, the success or retry lines; stderr, the fault reports (as the status reports). */
QVAGENT_API void SendSchedulePublishedFlagStartToServer(void);
QVAGENT_API void SendSchedulePublishedFlagEndToServer(void);
QVAGENT_API void GetSchedulePublishedInfo(void);
QVAGENT_API void GetSchedulePublishedInfoAndSend(char* deviceName);
/* result: "OK" in any case reports success (1), anything else failure (-1). */
QVAGENT_API void GetScheduleUpdateStatusInfo(char* result);
QVAGENT_API void GetFWUpdateStatusInfo(char* result);

/* ---- Event-log signal -----------------------------------------------------
 * Sends the all-logs signal (1 start, 0 end). The text stays valid until the next call.
 * Returns:
 *   SendPlayerAllLogsFlagToServer: the reply's Status text; "" when the reply carried none; "ok" when all
 *   attempts failed.
 * Blocks: one report call (at worst about 305 s).
 * Thread: the host's, as the status reports.
 * Environment: none.
 * Touches: one TCP connection per attempt to m_SerevrIP.
 * Prints: stdout, "[qvagent] Send Player All Logs Flag ok, ret = STATUS" or the retry lines; stderr, the
 *   fault reports. */
QVAGENT_API char* SendPlayerAllLogsFlagToServer(char* deviceName, int onOff);

/* ---- Player file list -----------------------------------------------------
 * Returns: nothing.
 * Blocks: one report call (at worst about 305 s), after the media folder is listed.
 * Thread: the host's, as the status reports.
 * Environment: none.
 * Touches: lists /mnt/system/media; one TCP connection per attempt to m_SerevrIP.
 * Prints: stdout, the list's lines, the success or retry lines; stderr, the fault reports. */
QVAGENT_API void GetPlayerListFileList(char* fileListId, char* userGroup);
QVAGENT_API void GetPlayerFileListAndSend(char* fileListId, char* userGroup);

/* ---- Player description and initial report ------------------------------
 * GetPlayerInitInfo sends the status reports, the schedule-published report
 * (unless a resumed download or the platform suppresses it), the single-file
 * event-log upload and the description, in this order.
 * Returns: nothing.
 * Blocks: the description, one report call; the initial report, its reports (up to ten report calls)
 *   and the single-file upload (below), one after another.
 * Thread: the host's, as the status reports.
 * Environment: none.
 * Touches: as the reports and the upload it makes; the initial report reads the status area
 *   (shared memory key 7977: byte 1, resume under way; byte 30, publish suppressed).
 * Prints: as the reports it makes (the description's success line has no prefix:
 *   "Send Player Description Info ok!!"). */
QVAGENT_API void GetPlayerDesc(void);
QVAGENT_API void GetPlayerDescAndSend(char* deviceName);
QVAGENT_API void GetPlayerInitInfo(void);
QVAGENT_API void GetPlayerInitInfoAndSend(void);

/* ---- Schedule upload ------------------------------------------------------
 * uid: the server's transfer identifier (may be null). The current schedule
 * goes as a file transfer; without one, a default schedule "default.she".
 * SendScheduleDataToServer is one call of such a transfer, on the endpoint as
 * its caller built it; it fetches the device name into deviceName (64 bytes).
 * Returns:
 *   GetScheduleFile, GetScheduleFileAndSend: nothing.
 *   SendScheduleDataToServer: "ok" whatever the outcome.
 * Blocks: one report call per 8,190-byte piece of the encoded schedule and one closing call, with a
 *   1 s pause before the closing call; SendScheduleDataToServer, one report call.
 * Thread: the host's, as the status reports; a download that replaces the schedule meanwhile is not
 *   excluded.
 * Environment: QV_SYSTEM_PATH: the current schedule is looked for under QV_SYSTEM_PATH/media; unset,
 *   none is found and the default schedule "default.she" is sent.
 * Touches: reads the schedule under QV_SYSTEM_PATH/media; one TCP connection per attempt to m_SerevrIP.
 * Prints: stdout, "GetScheduleFileAndSend", "ScheduleFilePath:PATH", the success or retry line of each
 *   call; stderr, the fault reports. */
QVAGENT_API void GetScheduleFile(char* uid);
QVAGENT_API void GetScheduleFileAndSend(char* uid);
QVAGENT_API char* SendScheduleDataToServer(char* deviceName, char* uid, char* fileName, int order, char* data);

/* ---- Event-log uploads ------------------------------------------------------
 * Uploads are bracketed by the all-logs signal and send nothing while the
 * all-logs flag (status area byte 34) is set. GetSystemLog sends the current
 * ring slot and the memory event log; GetAllSystemLog, with allFlag not empty,
 * every ring slot but the current one (null is taken as empty), else the
 * slots since its last run. SendSysLogDataToServer is one call of a transfer.
 * Returns:
 *   GetSystemLog, GetSysLogFileAndSend: nothing.
 *   GetAllSystemLog, GetAllSysLogFileAndSend: the end signal's reply text (as
 *   SendPlayerAllLogsFlagToServer); "ok" when out of memory.
 *   SendSysLogDataToServer: "ok" whatever the outcome.
 * Blocks: the two signals and, per file, one report call per 8,190-byte piece of its encoded text and one
 *   closing call, with a 1 s pause before the closing call; a refusing server about 5 s per call.
 * Thread: the host's, as the status reports; the platform may write the files meanwhile (no lock taken).
 * Environment: none (the fixed /mnt/sd/config and /mnt/system/config).
 * Touches: reads the ring "/mnt/sd/config/eventlog_N.xml" (slot N from the EEPROM) and the memory event
 *   log; reads and clears status area byte 34 (shared memory key 7977); the full upload reads and
 *   rewrites /mnt/system/config/log.dat, and deletes /mnt/system/config/eventlog_*.xml when the device
 *   name changed; one TCP connection per attempt to m_SerevrIP.
 * Prints: stdout, the transfer's lines and each call's success or retry line
 *   ("[qvagent] Send System Log Info FILE ok"); stderr, the fault reports. */
QVAGENT_API void GetSystemLog(void);
QVAGENT_API void GetSysLogFileAndSend(char* deviceName);
QVAGENT_API char* GetAllSystemLog(char* allFlag);
QVAGENT_API char* GetAllSysLogFileAndSend(char* deviceName, char* allFlag);
QVAGENT_API char* SendSysLogDataToServer(char* deviceName, char* fileName, int order, char* data);

/* ---- Event-log files -------------------------------------------------------
 * AddTagintoSysLogFile moves the untagged events of the file into a new
 * batch; NewTempSysLogFile exports the newest batch to "/tmp/Agentevent.log"
 * and writes that path into path (at least 20 bytes).
 * Returns:
 *   AddTagintoSysLogFile: 1 when the file was loaded; 0 when it cannot be (missing, not XML, larger than 4 MiB).
 *   NewTempSysLogFile: 1 exported; 0, path unchanged, when there is nothing to export or it cannot be written.
 * Blocks: AddTagintoSysLogFile, while another holder keeps the event-log semaphore; otherwise no network
 *   and no pause (a file of at most 4 MiB read and rewritten).
 * Thread: the host's.
 * Environment: none.
 * Touches: AddTagintoSysLogFile rewrites the file atomically (a file beside it, renamed over it) holding
 *   the event-log semaphore (key 7981); NewTempSysLogFile reads the file and writes "/tmp/Agentevent.log".
 * Prints: stdout, "[qvagent] AddTagintoSysLogFile: ..." or "[qvagent] NewTempSysLogFile: ..." when a file
 *   cannot be rewritten or written. */
QVAGENT_API int AddTagintoSysLogFile(char* path);
QVAGENT_API int NewTempSysLogFile(char* path);

#ifdef __cplusplus
} /* extern "C" */

/* ==== C++ only from here ====================================================
 * The player's agent links these by the decorated names of its own build (the
 * fixed ABI): a C host cannot declare or call them. */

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

/* Report helpers.
 * Returns:
 *   getLibraryFileSize: the size in KiB of the first entry of /mnt/system whose name holds ".img"; 0 when none.
 *   GetServerIPwithPort: 1 (dst holds "address:port", port 80 when the platform gives 0).
 *   GetTimeZoneWoGMT: 1; -1 when the platform gives no time zone.
 *   GetETStatus: 1 when the feed "/tmp/et.rss" was read (text and TTL filled); 0 when it cannot be (off).
 * Blocks: no (no network, no pause).
 * Thread: any; not two at once.
 * Environment: none.
 * Touches: getLibraryFileSize lists /mnt/system; GetETStatus reads "/tmp/et.rss"; the platform's settings.
 * Prints: nothing. */
QVAGENT_API int getLibraryFileSize();
QVAGENT_API int GetServerIPwithPort(char* dst);     /* dst: 64 bytes */
QVAGENT_API int GetTimeZoneWoGMT(char* dst);        /* dst: 64 bytes, cleared */
QVAGENT_API int GetETStatus(char* text, char* ttl); /* 256 and 8 bytes */

/* File list and its releases.
 * Returns:
 *   GetPlayerFileList: the number of entries listed; 0 when there is no program; -1 when list is null,
 *   the media folder cannot be read, or a program folder fails (the entries found stay).
 *   Free_FileList, Free_ListNode: nothing (null ignored).
 * Blocks: no (a folder walk).
 * Thread: any; a list is freed by the thread that owns it.
 * Environment: none.
 * Touches: lists /mnt/system/media.
 * Prints: stdout, a line for a name that does not fit its field. */
QVAGENT_API int GetPlayerFileList(FileList_Node** list);
QVAGENT_API void Free_FileList(FileList_Node** list);
QVAGENT_API void Free_ListNode(paramter_node_t** list);

/* Zero-filled blocks; node_free ignores a null pointer.
 * Returns:
 *   node_malloc: the block; null for a negative size or when memory runs out.
 *   node_free: nothing.
 * Blocks: no. Thread: any. Environment: none. Touches: memory only. Prints: nothing. */
QVAGENT_API void* node_malloc(int size);
QVAGENT_API void node_free(void* block);

/* Heartbeat time log "/tmp/HBMessage.txt" and small utilities. The texts of
 * GetPlayerTime and int_to_str live in buffers that the next call reuses.
 * Returns:
 *   WriteTimeStamp: 0 when the whole line was appended; -1 (EOF) otherwise, the file as it was.
 *   GetPlayerTime: the local time as "Y/M/D hh:mm:ss".
 *   int_to_str: the last two decimal digits of number.
 *   toUpperString: text, changed in place to upper case; null for null.
 * Blocks: no.
 * Thread: any; GetPlayerTime and int_to_str one thread at a time (shared buffers).
 * Environment: TZ, as the C library reads it for the local time.
 * Touches: WriteTimeStamp appends to "/tmp/HBMessage.txt".
 * Prints: stdout, WriteTimeStamp "[qvagent] WriteTimeStamp: cannot open|write ..." on failure; the others nothing. */
QVAGENT_API int WriteTimeStamp(char* retry);
QVAGENT_API char* GetPlayerTime(char* unused);
QVAGENT_API char* int_to_str(unsigned int number);
QVAGENT_API char* toUpperString(char* text);

/* Event-log transfers: appends the URL encoding of source to the text in
 * destination (letters, digits, "-", "_", "." kept, space as "+", every other
 * byte "%xx"); destination must hold three bytes per source byte.
 * Returns:
 *   URLEncode: 0.
 * Blocks: no. Thread: any. Environment: none. Touches: memory only. Prints: nothing. */
QVAGENT_API int URLEncode(char* source, char* destination);

/* ---- Downloads, resume and player control ---------------------------------
 * Every download runs the fetch command "zxwget" (GNU Wget's command line)
 * with an argument list, never through a shell, and reads its log
 * "/tmp/ftpret.txt"; fetch runs are serialised within the process (one lock,
 * from the deletion of the log to its last reading; waits between runs are
 * taken without it). Records are the caller's and only read; their text
 * fields must be terminated.
 * What every download function shares (each family adds its own lines):
 *   Blocks: each run of zxwget lasts as long as Wget's own options let it (--tries, --waitretry=5,
 *     --connect-timeout=60, --dns-timeout=60, --read-timeout=120 for each stall): the library sets no
 *     limit on a run, so a server that keeps trickling data keeps it going. A run waits for another
 *     thread's run (the resume thread) to end first.
 *   Thread: the host's, or the resume thread's; the host makes one download at a time.
 *   Environment: QV_SYSTEM_PATH (the staging root): unset, the download is refused, with the line
 *     "Debug:NAME() refused: QV_SYSTEM_PATH is not set", its failure result and no fetch.
 *     PATH finds zxwget: without it no run starts, no log is left, and the count is -1.
 *   Touches: deletes and reads "/tmp/ftpret.txt" at each run; writes under QV_SYSTEM_PATH/upgrade/stemp
 *     (schedules, programs, packages and their files) or QV_SYSTEM_PATH/upgrade/ktemp (firmware),
 *     removing symbolic links on the landing path first; starts zxwget as a child and waits for it.
 *   Prints: stdout only: progress lines without prefix, "Debug:NAME() ..." lines, the command line
 *     (its "--password=" value left out) and the whole fetch log after each run. */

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

/* Fetch log.
 * Returns:
 *   getftpfilenumber: the count of the log's last 17 bytes ("... in N files"); -1 when the log is
 *   missing, not a regular file, or its tail holds no summary.
 *   check_wget_log: mode 1: 0 when a line holds text, -2 when none does; other modes: -2 when
 *   found, 0 when not; -1 when the log cannot be opened.
 *   GetCharCountInString: the number of '/' in text; 0 for null.
 * Blocks: no (a file read). Thread: any.
 * Environment: none.
 * Touches: reads "/tmp/ftpret.txt" (getftpfilenumber) or the named log.
 * Prints: stdout, getftpfilenumber "can't open /tmp/ftpret.txt." when the log is missing; the others nothing. */
QVAGENT_API int getftpfilenumber();
QVAGENT_API int check_wget_log(char* logPath, char* text, int mustBePresent);
QVAGENT_API int GetCharCountInString(char* text, const char* unused);

/* Schedule and programs. A refused record (a line "Debug:NAME() refused: ...") gives the failure
 * result.
 * Returns:
 *   download_schedulefile: the last run's file count: 1 means the schedule was fetched; -1 refused.
 *   download_programs: 1 when the fetched schedule loaded and has a root element, -1 otherwise.
 *   download_oneprogram: files fetched (its XML plus the folder's count); 1 when the folder's count
 *   is unreadable; -1 when the XML or the folder could not be fetched, or refused.
 *   download_OneVirtualProgram: 0 always (its total is printed: "downloading NAME finished --- N files").
 * Blocks: download_schedulefile up to 5 runs and 900 s of waits (60, 120 ... 300 s); download_oneprogram
 *   up to 6 runs for its XML and 5 for its folder, with up to 900 s of waits each; download_programs
 *   each program of the schedule in turn (hours, for many programs on failing servers);
 *   download_OneVirtualProgram one run each for the XML and the folder, no wait.
 * Thread, Environment, Touches, Prints: as every download (above); download_programs also reads the
 *   fetched schedule. */
QVAGENT_API int download_schedulefile(RVN_Download_Schedule_Param* source);
QVAGENT_API int download_programs(RVN_Download_Schedule_Param* source);
QVAGENT_API int download_oneprogram(RVN_Download_Schedule_Param* source, const char* program);
QVAGENT_API int download_OneVirtualProgram(RVN_Download_VirtualProgram_Param* program);

/* Resume of an unfinished schedule download.
 * Returns:
 *   WriteInfoFile: 1 written; 0 otherwise (refused, or the file cannot be written).
 *   ReadInfoFile: 1 read; -1 otherwise, the record left as it was.
 *   CheckRedownload: -1 without a resume file; 1 when the resume flag is 1 or this process's resume
 *   thread is still running; 0 when the thread was started; else the thread library's error number.
 *   is_file_exist: 1 when the path exists, -1 otherwise.
 *   redownload_thread: null, once its resume is done.
 * Blocks: CheckRedownload, WriteInfoFile, ReadInfoFile, is_file_exist: no. redownload_thread (the resume
 *   thread's body): a schedule download and download_programs (hours at worst).
 * Thread: CheckRedownload starts the resume thread, detached, at most one per process. Beside it the
 *   host may make any report, upload and download (fetch runs take turns); it does not clean or write
 *   into upgrade/stemp (clean_temp, WriteInfoFile of another schedule) until the resume ends. The
 *   process must outlive the thread and keep the library loaded: an exit or dlclose meanwhile cuts the
 *   download short, and the resume file stays for the next CheckRedownload.
 * Environment: QV_SYSTEM_PATH: unset, every one is refused (CheckRedownload -1, no thread).
 * Touches: the resume file QV_SYSTEM_PATH/upgrade/stemp/info.txt (written for its owner only, mode
 *   0600); status area byte 1, the resume flag (shared memory key 7977). The thread sets the flag to 1
 *   once the schedule is fetched; when every program is done it deletes info.txt, reads the manager's
 *   number from "/tmp/zaDidurud.pid" and sends it signal 40; otherwise it sets the flag back to 0.
 * Prints: stdout, the downloads' lines and the thread's banners ("=====================download
 *   complete!===================", "Send Message to zaDidurud!", "download Uncomplete!"); stderr, the
 *   thread library's failure (perror) should the thread's attributes fail. */
QVAGENT_API int WriteInfoFile(RVN_Download_Schedule_Param* source);
QVAGENT_API int ReadInfoFile(RVN_Download_Schedule_Param* source);
QVAGENT_API int CheckRedownload();
QVAGENT_API int is_file_exist(char* path);
QVAGENT_API void* redownload_thread(void* unused);

/* Firmware and update packages.
 * Returns:
 *   download_kernel: the last run's file count: 1 means the firmware was fetched; -1 refused.
 *   download_ZADurivufile: the single run's file count: 1 means the package was fetched; -1 refused.
 *   GetPushAddZORFile: 1 with the list stored (null when the package adds nothing) for an
 *   "SDReplace" package with a "media" element; 0 and nothing stored otherwise.
 *   Download_AllUpdateFiles: the sum of the entries' counts (-1 for an entry that gives none); 0 for null.
 *   Free_ZORFileListNode, Free_FileListNode, FileNode_free: nothing (null ignored).
 * Blocks: download_kernel up to 6 runs and 900 s of waits; download_ZADurivufile one run;
 *   Download_AllUpdateFiles one run per entry, no wait; the others no.
 * Thread, Environment, Touches, Prints: as every download (above); GetPushAddZORFile reads the package
 *   file it is given and fetches nothing; the Free_ functions touch memory only and print nothing. */
QVAGENT_API int download_kernel(RVN_Download_Schedule_Param* source);
QVAGENT_API int download_ZADurivufile(RVN_ZADurivu_Param* source);
QVAGENT_API int GetPushAddZORFile(char* packagePath, ZORFileList** list);
QVAGENT_API int Download_AllUpdateFiles(RVN_ZADurivu_Param* source, ZORFileList* list);
QVAGENT_API void Free_ZORFileListNode(ZORFileList* list);
QVAGENT_API void Free_FileListNode(IndexFileList** list);
QVAGENT_API void FileNode_free(void* node);

/* Player control around an update.
 * Returns:
 *   StopPlayerDoUpdate, clean_temp, log_write, diffupgrade_log_write: 0.
 *   StartPlayerCancelUpdate: the platform's VexoCom_StartMainPlayer result.
 *   IsProcExist: 1 when /proc/PID exists, 0 otherwise.
 * Blocks: StartPlayerCancelUpdate 3 s (three 1 s pauses); the others no.
 * Thread: the host's; clean_temp never while a download (or the resume thread) writes into that folder.
 * Environment: PATH finds "tickerd" (StartPlayerCancelUpdate; not found, nothing starts);
 *   QV_SYSTEM_PATH is the root of clean_temp's folder (unset, refused: nothing removed).
 * Touches: StopPlayerDoUpdate stops the player (VexoCom_StopMainPlayer) and sends signal 62 to the
 *   process in "/tmp/osd.pid"; StartPlayerCancelUpdate sends it signal 47, starts "tickerd -no_disp
 *   -oscaler gfx -STCid 2 -dram 1" in the background (not waited for) and starts the player;
 *   IsProcExist looks at /proc/PID; clean_temp removes what QV_SYSTEM_PATH/SUBDIRECTORY holds (links
 *   removed, never followed; dot entries kept); log_write and diffupgrade_log_write add a line to the
 *   platform's event log (VexoCom_Write_EventLog).
 * Prints: stdout, "Debug:NAME() refused: ..." for a refused value; nothing else. */
QVAGENT_API int StopPlayerDoUpdate();
QVAGENT_API int StartPlayerCancelUpdate();
QVAGENT_API int IsProcExist(int pid);
QVAGENT_API int clean_temp(char* subDirectory);
QVAGENT_API int log_write(char* line, int type);
QVAGENT_API int diffupgrade_log_write(char* line);

#endif /* __cplusplus */

#endif /* QVAGENT_H */
