// Resume of an unfinished schedule download: the parameters kept in the
// resume file, and the one background thread that fetches the schedule and
// its programs again and tells the manager when it is done.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "download/record_check.h"
#include "download/staging.h"
#include "platform/atomic_rewrite.h"
#include "platform/status_area.h"
#include "platform/system_root.h"
#include "platform/vexocom.h"
#include "qvagent.h"

namespace {

const char kManagerPidFile[] = "/tmp/zaDidurud.pid";
constexpr int kManagerSignal = 40;
constexpr std::size_t kResumePathSize = 256;
constexpr std::size_t kLineSize = 512;
constexpr mode_t kOwnerOnly = 0600;

bool resume_file_path(char (&path)[kResumePathSize], const char* operation) {
    const char* root = qv::system_root_or_refuse(operation);
    return root != nullptr && qv::format_into(path, sizeof path, operation, "resume file path", "%s/%s/info.txt", root,
                                              qv::kStagingSubdir);
}

template <std::size_t N>
bool text_value(const char* value, char (&field)[N], int line) {
    const std::size_t length = std::strlen(value);
    if (length == 0) return false;
    if (length >= N) {
        std::printf("Debug:ReadInfoFile() refused: line %d holds more than %zu characters\n", line, N - 1);
        return false;
    }
    std::memcpy(field, value, length + 1);
    return true;
}

bool int_value(const char* value, int* field) {
    if (*value == '\0') return false;
    errno = 0;
    char* end = nullptr;
    const long number = std::strtol(value, &end, 10);
    // Whole and within range: "5=1x" is no mode, and a value that overflows is refused.
    if (errno != 0 || *end != '\0' || number < INT_MIN || number > INT_MAX) return false;
    *field = static_cast<int>(number);
    return true;
}

int write_info_file(RVN_Download_Schedule_Param* source) {
    const char* op = "WriteInfoFile";
    char path[kResumePathSize];
    if (source == nullptr || !resume_file_path(path, op)) return 0;
    const char* values[] = {source->name, source->ftpPath, source->ftpUser, source->ftpPwd};
    if (!qv::is_terminated(source->name) || !qv::is_terminated(source->ftpPath) ||
        !qv::is_terminated(source->ftpUser) || !qv::is_terminated(source->ftpPwd)) {
        qv::print_refusal(op, "a text field of the record is not terminated");
        return 0;
    }
    for (const char* value : values) {
        if (std::strchr(value, '\n') != nullptr) {
            // One value per line: a line feed would make up further lines.
            qv::print_refusal(op, "a value holds a line feed");
            return 0;
        }
    }
    // Written beside and renamed into place: a reader sees the old file or the
    // whole new one. The file holds the FTP password: owner only, whatever mode
    // an old file had.
    bool begun = false;
    const bool written = qv::rewrite_file(
        path,
        [&](std::FILE* file) {
            for (int i = 0; i < 4; ++i)
                if (std::fprintf(file, "%d=%s\n", i + 1, values[i]) < 0) return false;
            return std::fprintf(file, "5=%d\n", source->ftpMode) >= 0;
        },
        kOwnerOnly, &begun);
    if (written) return 1;
    std::printf(begun ? "Debug:WriteInfoFile() cannot write %s: %s, kept as it was\n"
                      : "Debug:WriteInfoFile() cannot write %s: %s\n",
                path, std::strerror(errno));
    return 0;
}

int read_info_file(RVN_Download_Schedule_Param* source) {
    const char* op = "ReadInfoFile";
    char path[kResumePathSize];
    if (source == nullptr || !resume_file_path(path, op)) return -1;
    const qv::File owned_file = qv::open_regular_file(path);
    FILE* file = owned_file.get();
    if (file == nullptr) return -1;
    RVN_Download_Schedule_Param read{};
    bool ok = true;
    char line[kLineSize];
    for (int number = 1; number <= 5 && ok; ++number) {
        std::memset(line, 0, sizeof line);
        if (std::fgets(line, sizeof line, file) == nullptr) {
            ok = false;
            break;
        }
        char* end = std::strchr(line, '\n');
        if (end != nullptr) {
            *end = '\0';
        } else if (!std::feof(file)) {
            std::printf("Debug:ReadInfoFile() refused: line %d is longer than %zu characters\n", number, kLineSize - 1);
            ok = false;
            break;
        }
        if (line[0] != '0' + number || line[1] != '=') {
            ok = false;
            break;
        }
        // The value is the rest of the line, blanks included: a password with a blank survives.
        const char* value = line + 2;
        switch (number) {
            case 1: ok = text_value(value, read.name, number); break;
            case 2: ok = text_value(value, read.ftpPath, number); break;
            case 3: ok = text_value(value, read.ftpUser, number); break;
            case 4: ok = text_value(value, read.ftpPwd, number); break;
            case 5: ok = int_value(value, &read.ftpMode); break;
        }
    }
    if (!ok) return -1;
    // All five or nothing; ftpAddr stays the caller's.
    std::memcpy(source->name, read.name, sizeof read.name);
    std::memcpy(source->ftpPath, read.ftpPath, sizeof read.ftpPath);
    std::memcpy(source->ftpUser, read.ftpUser, sizeof read.ftpUser);
    std::memcpy(source->ftpPwd, read.ftpPwd, sizeof read.ftpPwd);
    source->ftpMode = read.ftpMode;
    return 1;
}

void resume() {
    RVN_Download_Schedule_Param source{};
    if (ReadInfoFile(&source) == -1) return;
    if (download_schedulefile(&source) != 1) return;
    qv::StatusArea area;
    area.put(QV_SHM_RESUME_FLAG, 1);
    if (download_programs(&source) == 1) {
        char path[kResumePathSize];
        if (resume_file_path(path, "redownload_thread")) unlink(path);
        std::printf("=====================download complete!===================\n");
        const int manager = VexoCom_ReadPIDFile(kManagerPidFile);
        std::printf("=====================rcvPID : %d========================\n", manager);
        // Only a real process number: kill() of 0 or -1 would signal a whole group or every process.
        if (manager > 0) {
            std::printf("Send Message to zaDidurud!\n");
            kill(manager, kManagerSignal);
        } else {
            std::printf("Send Message to zaDidurud fail!\n");
        }
        std::printf("=====================END=================\n");
    } else {
        area.put(QV_SHM_RESUME_FLAG, 0);
        std::printf("download Uncomplete!\n\n");
    }
    std::fflush(stdout);
}

// Set from the start of a resume thread until it ends: a second
// CheckRedownload in this process starts no second thread, even before the
// first has set the shared flag.
std::atomic<bool> g_resume_running{false};

void* resume_thread_main(void*) {
    redownload_thread(nullptr);
    g_resume_running = false;
    return nullptr;
}

int check_redownload() {
    char path[kResumePathSize];
    if (!resume_file_path(path, "CheckRedownload")) return -1;
    const int exists = is_file_exist(path);
    if (exists < 1) return exists;
    {
        qv::StatusArea area;
        if (area.get(QV_SHM_RESUME_FLAG) == 1) return 1;
    }
    bool idle = false;
    // A resume already under way in this process counts as the flag being set.
    if (!g_resume_running.compare_exchange_strong(idle, true)) return 1;
    pthread_attr_t attributes;
    const bool have_attributes = pthread_attr_init(&attributes) == 0;
    bool detached = false;
    if (!have_attributes) {
        perror("pthread_attr_init");
    } else if (pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) != 0) {
        perror("pthread_attr_setdetachstate");
    } else {
        detached = true;
    }
    pthread_t thread;
    const int started = pthread_create(&thread, have_attributes ? &attributes : nullptr, resume_thread_main, nullptr);
    if (have_attributes) pthread_attr_destroy(&attributes);
    if (started != 0) {
        g_resume_running = false;
    } else if (!detached) {
        pthread_detach(thread);  // nobody waits for it, so its resources go when it ends
    }
    return started;
}

}  // namespace

int WriteInfoFile(RVN_Download_Schedule_Param* source) {
    return qv::no_throw("WriteInfoFile", 0, [&] { return write_info_file(source); });
}

int ReadInfoFile(RVN_Download_Schedule_Param* source) {
    return qv::no_throw("ReadInfoFile", -1, [&] { return read_info_file(source); });
}

int CheckRedownload() {
    return qv::no_throw("CheckRedownload", -1, [] { return check_redownload(); });
}

int is_file_exist(char* path) {
    struct stat st {};
    return path != nullptr && stat(path, &st) == 0 ? 1 : -1;
}

// Returns instead of calling pthread_exit: the same end for the resume thread,
// and a host that calls it on its own thread gets its thread back.
void* redownload_thread(void* /*unused*/) {
    qv::no_throw("redownload_thread", 0, [] {
        resume();
        return 0;
    });
    return nullptr;
}
