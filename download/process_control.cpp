// Stopping and restarting the player around an update, and the update's lines
// in the platform's event log.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "download/child_process.h"
#include "download/staging.h"
#include "platform/full_pause.h"
#include "platform/system_root.h"
#include "platform/vexocom.h"
#include "qvagent.h"

namespace {

const char kOsdPidFile[] = "/tmp/osd.pid";
constexpr int kStopSignal = 62;
constexpr int kCancelSignal = 47;
constexpr int kUpdateEventType = 4097;
constexpr std::size_t kEventLineSize = 512;
constexpr std::size_t kCleanPathSize = 256;

void signal_osd(int number) {
    const int osd = VexoCom_ReadPIDFile(kOsdPidFile);
    // Only a real process number: kill() of 0 or -1 would reach a whole group or every process.
    if (osd > 0) kill(osd, number);
}

// Removes what dir_fd holds under name, without following a symbolic link:
// a link is removed itself, a folder emptied through its own descriptor.
void remove_entry(int dir_fd, const char* name) {
    if (unlinkat(dir_fd, name, 0) == 0) return;
    const int sub = openat(dir_fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) return;
    DIR* folder = fdopendir(sub);
    if (folder == nullptr) {
        close(sub);
        return;
    }
    while (dirent* entry = readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        remove_entry(dirfd(folder), entry->d_name);
    }
    closedir(folder);
    unlinkat(dir_fd, name, AT_REMOVEDIR);
}

}  // namespace

int StopPlayerDoUpdate() {
    VexoCom_StopMainPlayer();
    signal_osd(kStopSignal);
    diffupgrade_log_write(const_cast<char*>("Player is stopped. Go to update."));
    return 0;
}

int StartPlayerCancelUpdate() {
    signal_osd(kCancelSignal);
    // The fixed command line "tickerd -no_disp -oscaler gfx -STCid 2 -dram 1 &", started without a shell but
    // as the shell starts a background command: input from /dev/null, SIGINT and SIGQUIT ignored.
    qv::no_throw("StartPlayerCancelUpdate", false, [] {
        return qv::start_in_background({"tickerd", "-no_disp", "-oscaler", "gfx", "-STCid", "2", "-dram", "1"});
    });
    for (int i = 0; i < 3; ++i) qv::pause_fully(1);
    return VexoCom_StartMainPlayer();
}

int IsProcExist(int pid) {
    char path[32];
    std::snprintf(path, sizeof path, "/proc/%d", pid);
    DIR* folder = opendir(path);
    if (folder == nullptr) return 0;
    closedir(folder);
    return 1;
}

int clean_temp(char* subDirectory) {
    const char* root = qv::system_root_or_refuse("clean_temp");
    char path[kCleanPathSize];
    if (root == nullptr) return 0;
    if (subDirectory == nullptr ||
        !qv::format_into(path, sizeof path, "clean_temp", "directory path", "%s/%s", root, subDirectory)) {
        return 0;  // a cut path would clean another directory
    }
    DIR* folder = opendir(path);
    if (folder == nullptr) return 0;
    while (dirent* entry = readdir(folder)) {
        if (entry->d_name[0] == '.') continue;  // dot entries stay, "." and ".." among them
        remove_entry(dirfd(folder), entry->d_name);
    }
    closedir(folder);
    return 0;
}

int log_write(char* line, int type) {
    char buffer[kEventLineSize] = {};
    if (line != nullptr) {
        const std::size_t length = std::strlen(line);
        if (length >= sizeof buffer) {
            // The platform takes 511 characters at most; a cut line would say something else.
            qv::print_refusal("log_write", "event line longer than 511 characters");
            return 0;
        }
        std::memcpy(buffer, line, length);
    }
    VexoCom_Write_EventLog(buffer, type);
    return 0;
}

int diffupgrade_log_write(char* line) { return log_write(line, kUpdateEventType); }
