// Development stand-in of the player's platform library (libvexo). Settings
// come from the state file (sim_state.h); the shared status area and the
// event-log semaphore are real System V objects, so other processes can take
// part; player control and event-log writes go to the record file.
#pragma GCC visibility push(default)
#include "platform/vexocom.h"
#pragma GCC visibility pop

#include "sim_state.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include <fcntl.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

namespace {

const char kWho[] = "vexo-sim";

// size is what the caller vouches for: the buffer has to hold that many bytes, and longer text is
// cut to fit. A null buffer fails before the state file is read.
int get_text(const char* key, char* buffer, std::size_t size) {
    if (buffer == nullptr) return -1;
    const qvsim::State s = qvsim::load_state(kWho);
    qvsim::put_text(buffer, size, qvsim::text(s, key));
    return 0;
}

// The cast loses nothing, since parse_integer refuses values outside int.
int get_integer(const char* key) {
    const qvsim::State s = qvsim::load_state(kWho);
    return static_cast<int>(qvsim::integer(s, key));
}

// One line per call, appended with a single write so that lines from several
// processes do not interleave.
void record(const std::string& line) {
    // Without a record file the call does nothing, and the player functions still return their
    // normal results.
    const char* path = std::getenv("QV_SIM_RECORD");
    if (path == nullptr || *path == '\0') return;
    // O_APPEND moves each write to the current end of the file, which several processes writing to
    // it rely on.
    int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fprintf(stderr, "%s: %s: cannot append: %s\n", kWho, path, std::strerror(errno));
        return;
    }
    const std::string out = line + "\n";
    ssize_t n;
    do {
        n = ::write(fd, out.data(), out.size());
    } while (n < 0 && errno == EINTR);
    // A short write is reported and not continued, because the rest could land behind another
    // process's line.
    if (n != static_cast<ssize_t>(out.size()))
        std::fprintf(stderr, "%s: %s: cannot append: %s\n", kWho, path, n < 0 ? std::strerror(errno) : "short write");
    ::close(fd);
}

// Keeps a record line one line whatever the text holds.
std::string escaped(const char* text) {
    // The backslash is doubled so that the text can be recovered: a real newline becomes a
    // backslash and n, while a backslash and n already in the text become two backslashes and n.
    // Null gives an empty string.
    std::string out;
    for (const char* p = text; p != nullptr && *p != '\0'; ++p) {
        switch (*p) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += *p;
        }
    }
    return out;
}

// Attachments of the shared status area; a handle is its slot number + 1.
struct Attachment {
    bool used = false;
    void* address = nullptr;
    std::size_t size = 0;
};
std::mutex g_shm_mutex;
// Private to this process and guarded by g_shm_mutex. The size of the table limits a process to 32
// attachments at a time.
Attachment g_attachments[32];

// Call with g_shm_mutex held, and keep it while the result is in use. Valid handles are 1 to 32,
// so a zeroed handle and the -1 left by a release are both refused.
Attachment* attachment(const int* handle) {
    if (handle == nullptr || *handle < 1 || *handle > static_cast<int>(sizeof g_attachments / sizeof g_attachments[0]))
        return nullptr;
    Attachment* a = &g_attachments[*handle - 1];
    return a->used ? a : nullptr;
}

// The lock is held during the copy, so that another thread cannot detach the area meanwhile. It
// does not hold off other processes, which share the memory but not this mutex.
int copy_shm(void* buffer, int length, int offset, int* handle, bool put) {
    std::lock_guard<std::mutex> lock(g_shm_mutex);
    Attachment* a = attachment(handle);
    if (a == nullptr || length < 0 || offset < 0 || (buffer == nullptr && length > 0)) return -1;
    // Both are known to be non-negative here and are widened before the addition, so the sum
    // cannot overflow int. In an area of 100 bytes, offset 90 with length 10 passes and with
    // length 11 fails.
    if (static_cast<std::size_t>(offset) + static_cast<std::size_t>(length) > a->size) return -1;
    char* area = static_cast<char*>(a->address) + offset;
    if (put)
        std::memcpy(area, buffer, static_cast<std::size_t>(length));
    else
        std::memcpy(buffer, area, static_cast<std::size_t>(length));
    return 0;
}

// A delta of -1 blocks while the value is 0; +1 does not block. A wait broken by a signal starts
// again, so callers see -1 only for real errors.
int sem_step(int handle, short delta) {
    sembuf op{};
    op.sem_num = 0;
    op.sem_op = delta;
    op.sem_flg = SEM_UNDO;  // a process that dies holding it gives it back
    int rc;
    do {
        rc = ::semop(handle, &op, 1);
    } while (rc < 0 && errno == EINTR);
    return rc < 0 ? -1 : 0;
}

}  // namespace

extern "C" {

// In these getters the last argument is the room the caller's buffer must have, terminator
// included; no length is passed in, so it cannot be checked.
int VexoCom_GetDeviceName(char* name) { return get_text("device_name", name, 64); }
int VexoCom_GetPlayerName(char* name) { return get_text("player_name", name, 64); }
int VexoCom_GetPlayerResolution(char* text) { return get_text("resolution", text, 64); }
int VexoCom_GetNTPServerIP(char* address) { return get_text("ntp_server", address, 64); }
int VexoCom_GetFWVersion(char* version) { return get_text("fw_version", version, 64); }
int VexoCom_GetScheduleFileName(char* name) { return get_text("schedule_file", name, 64); }
int VexoCom_GetDNSServer(char* server) { return get_text("dns_server", server, 128); }
int VexoCom_GetServerIP(char* address) { return get_text("server_ip", address, 24); }
int VexoCom_GetSysLogFileName(char* path) { return get_text("syslog_file", path, 256); }

int VexoCom_GetTimeZone(char* zone) {
    const qvsim::State s = qvsim::load_state(kWho);
    const std::string z = qvsim::text(s, "time_zone");
    // The value "fail" lets a state file make this call fail.
    if (z == "fail" || zone == nullptr) return -1;
    // 8 bytes leave 7 characters: "GMT+0" fits, "GMT+05:30" would arrive as "GMT+05:".
    qvsim::put_text(zone, 8, z);
    return 0;
}

// The three texts come from one load, so they belong together even if the file changes meanwhile.
// A null buffer is skipped and the result is still 0.
int VexoCom_GetPlayerDescription(char* company, char* location, char* description) {
    const qvsim::State s = qvsim::load_state(kWho);
    qvsim::put_text(company, 128, qvsim::text(s, "company"));
    qvsim::put_text(location, 128, qvsim::text(s, "location"));
    qvsim::put_text(description, 512, qvsim::text(s, "description"));
    return 0;
}

// The answer is the same whichever interface is named. 16 bytes just hold the longest dotted IPv4
// address, 15 characters and the terminator. Null outputs are skipped.
int VexoCom_GetHostNetInfo(const char* interfaceName, int* dhcp, char* ip, char* mac, char* mask, char* gateway) {
    const qvsim::State s = qvsim::load_state(kWho);
    if (dhcp != nullptr) *dhcp = static_cast<int>(qvsim::integer(s, "dhcp"));
    qvsim::put_text(ip, 16, qvsim::text(s, "ip"));
    qvsim::put_text(mac, 32, qvsim::text(s, "mac"));
    qvsim::put_text(mask, 16, qvsim::text(s, "mask"));
    qvsim::put_text(gateway, 16, qvsim::text(s, "gateway"));
    return 0;
}

int VexoCom_GetKernelVersion(int* major, int* minor) {
    qvsim::version(qvsim::load_state(kWho), "kernel_version", major, minor);
    return 0;
}

int VexoCom_GetLoaderVersion(int* major, int* minor) {
    qvsim::version(qvsim::load_state(kWho), "loader_version", major, minor);
    return 0;
}

int VexoCom_GetPlayerSpaceInfo(float* totalKiB, float* usedKiB) {
    const qvsim::State s = qvsim::load_state(kWho);
    if (totalKiB != nullptr) *totalKiB = qvsim::number(s, "space_total");
    if (usedKiB != nullptr) *usedKiB = qvsim::number(s, "space_used");
    return 0;
}

// The result points to this thread's buffer: the caller does not free it, and the next call on the
// same thread overwrites it.
int VexoCom_GetDate(struct tm** now) {
    // Held per thread, like the platform's own buffer but safe beside the resume thread.
    static thread_local struct tm held;
    if (now == nullptr) return -1;
    const qvsim::State s = qvsim::load_state(kWho);
    // Looked up directly, because an absent date means the real clock, which an empty default
    // could not express.
    auto it = s.values.find("date");
    if (it != s.values.end()) {
        // "none" plays a clock that cannot be read; *now is left as it was.
        if (it->second.date_none) return -1;
        held = it->second.date;
    } else {
        const time_t t = ::time(nullptr);
        if (::localtime_r(&t, &held) == nullptr) return -1;
    }
    *now = &held;
    return 0;
}

int VexoCom_GetServerPort(void) { return get_integer("server_port"); }
int VexoCom_GetMemoryUsage(void) { return get_integer("memory_usage"); }
int VexoCom_GetNTPOnOff(void) { return get_integer("ntp_on"); }
int VexoCom_GetTDSTOnOff(void) { return get_integer("dst_on"); }
int VexoCom_GetMonitorStatus(void) { return get_integer("monitor_status"); }
int VexoCom_GetPlayerPlayStatus(void) { return get_integer("play_status"); }

// 0 stands for no usable pid: null path, unreadable or empty file, no leading digits, or a number
// too large. One read of at most 63 bytes is made, which leaves room for the terminator.
int VexoCom_ReadPIDFile(const char* path) {
    if (path == nullptr) return 0;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    char text[64];
    ssize_t n;
    do {
        n = ::read(fd, text, sizeof text - 1);
    } while (n < 0 && errno == EINTR);
    ::close(fd);
    if (n <= 0) return 0;
    text[n] = '\0';
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r') ++p;
    long long pid = 0;
    // Stops at the first character that is not a digit, so "123 x" gives 123 and "-5" gives 0. The
    // range is tested after each digit, long before a long long could overflow: 2147483647 is
    // accepted, 2147483648 gives 0.
    for (; *p >= '0' && *p <= '9'; ++p) {
        pid = pid * 10 + (*p - '0');
        if (pid > 0x7fffffffLL) return 0;
    }
    return static_cast<int>(pid);
}

int VexoCom_StopMainPlayer(void) {
    record("stop-main-player");
    return 0;
}

// The request is recorded whatever result the state file sets, so a failing start can be seen in
// the record as well.
int VexoCom_StartMainPlayer(void) {
    record("start-main-player");
    return get_integer("start_player_result");
}

// Type 2 with the text "disk full" is recorded as "event-log 2 disk full".
int VexoCom_Write_EventLog(char* text, int type) {
    record("event-log " + std::to_string(type) + " " + escaped(text));
    return 0;
}

// IPC_EXCL tells the creator from those who come later. Only the creator sets the value to 1;
// doing it again on an existing semaphore would free it while another process holds it.
int VexoCom_SemInit(int key) {
    int id = ::semget(key, 1, IPC_CREAT | IPC_EXCL | 0666);
    if (id >= 0) {
        // On Linux the caller has to define this union for semctl itself.
        union {
            int val;
            struct semid_ds* buf;
            unsigned short* array;
        } arg;
        arg.val = 1;  // new: free
        if (::semctl(id, 0, SETVAL, arg) < 0) return -1;
        return id;
    }
    if (errno != EEXIST) return -1;
    id = ::semget(key, 1, 0666);
    return id < 0 ? -1 : id;
}

// SemDown takes the semaphore and waits while another holds it; SemUp gives it back. Each SemDown
// needs one SemUp, as a surplus one would let two holders in.
int VexoCom_SemDown(int handle) { return sem_step(handle, -1); }
int VexoCom_SemUp(int handle) { return sem_step(handle, 1); }

int VexoCom_ShmInit(int key, int size, int* handle) {
    if (handle == nullptr || size <= 0) return -1;
    const int id = ::shmget(key, static_cast<std::size_t>(size), IPC_CREAT | 0666);
    if (id < 0) return -1;
    // An existing segment may be larger than the size asked for; its real size is what copy_shm
    // checks against.
    shmid_ds info{};
    if (::shmctl(id, IPC_STAT, &info) < 0) return -1;
    void* address = ::shmat(id, nullptr, 0);
    // shmat reports failure with -1 as a pointer, not with null.
    if (address == reinterpret_cast<void*>(-1)) return -1;

    std::lock_guard<std::mutex> lock(g_shm_mutex);
    // Takes the first free slot, so a released handle number is given out again. With no slot
    // free, the new mapping is detached after the loop and the call fails.
    for (std::size_t i = 0; i < sizeof g_attachments / sizeof g_attachments[0]; ++i) {
        if (!g_attachments[i].used) {
            g_attachments[i].used = true;
            g_attachments[i].address = address;
            g_attachments[i].size = info.shm_segsz;
            *handle = static_cast<int>(i) + 1;
            return 0;
        }
    }
    ::shmdt(address);
    return -1;
}

int VexoCom_ShmGetData(void* buffer, int length, int offset, int* handle) {
    return copy_shm(buffer, length, offset, handle, false);
}

int VexoCom_ShmPutData(void* buffer, int length, int offset, int* handle) {
    return copy_shm(buffer, length, offset, handle, true);
}

// With detach 0 only the handle is checked and the attachment stays usable. Otherwise the area is
// unmapped from this process and the handle becomes -1; the segment itself and its data remain in
// the system for others.
int VexoCom_ShmRelease(int detach, int* handle) {
    std::lock_guard<std::mutex> lock(g_shm_mutex);
    Attachment* a = attachment(handle);
    if (a == nullptr) return -1;
    if (detach == 0) return 0;
    ::shmdt(a->address);
    *a = Attachment();
    *handle = -1;
    return 0;
}

}  // extern "C"
