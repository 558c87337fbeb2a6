/*
 * Stands between the program's fsync and rename calls and the real ones, keeping a list while
 * recording is on. Starting clears the list and sets the error; fetching the list ends both
 * recording and failing. One mutex guards the switch, the error and the list, so calls from
 * several threads get a single order.
 */
#include "support/sync_faults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <mutex>

extern "C" {
// With the linker's --wrap option, calls to fsync reach __wrap_fsync, and this name reaches the
// original.
int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);
}

namespace qvtest {
namespace {

std::mutex guard;
bool recording = false;
int fsync_error = 0;
std::vector<SyncCall> calls;

std::string path_of(int fd) {
    char link[64], target[PATH_MAX] = {};
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    // readlink adds no terminator, so the returned length bounds the string.
    const ssize_t length = readlink(link, target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string("?");
}

// Read through a descriptor of its own: the writer's may be write-only.
std::string content_of(const std::string& path) {
    std::string text;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return "?";
    char buffer[4096];
    ssize_t got;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    close(fd);
    return text;
}

}  // namespace

void record_sync_calls(int error) {
    std::lock_guard<std::mutex> lock(guard);
    calls.clear();
    fsync_error = error;
    recording = true;
}

std::vector<SyncCall> recorded_sync_calls() {
    std::lock_guard<std::mutex> lock(guard);
    recording = false;
    fsync_error = 0;
    return calls;
}

}  // namespace qvtest

extern "C" int __wrap_fsync(int fd) {
    using namespace qvtest;
    std::lock_guard<std::mutex> lock(guard);
    if (!recording) return __real_fsync(fd);
    struct stat status {};
    const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    SyncCall call{regular                   ? "fsync file"
                  : S_ISDIR(status.st_mode) ? "fsync directory"
                                            : "fsync other",
                  path_of(fd), "", ""};
    if (regular) call.content = content_of(call.path);
    calls.push_back(call);
    // The call is already recorded here, so a failed fsync shows up in the list too. Directories
    // and other descriptors go on to the real fsync.
    if (regular && fsync_error != 0) {
        errno = fsync_error;
        return -1;
    }
    return __real_fsync(fd);
}

extern "C" int __wrap_rename(const char* from, const char* to) {
    using namespace qvtest;
    {
        std::lock_guard<std::mutex> lock(guard);
        // Noted before the rename is tried, so an entry does not prove that it succeeded.
        if (recording) calls.push_back({"rename", from != nullptr ? from : "", to != nullptr ? to : "", ""});
    }
    return __real_rename(from, to);
}
