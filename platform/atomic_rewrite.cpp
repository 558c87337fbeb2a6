/*
 * Replaces a file's content by building the new one under a temporary name beside it and renaming
 * that over the path. The order carries the guarantee: content and mode are synced before the
 * rename, and the directory after it. A failure once the temporary file exists removes that file
 * and reports the first error through errno.
 */
#include "platform/atomic_rewrite.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qv {
namespace {

constexpr mode_t kNewFileMode = 0644;

// The rename is durable only once the directory itself is on the device.
void sync_directory_of(const char* path) {
    char directory[PATH_MAX];
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
        std::strcpy(directory, ".");
    } else if (slash == path) {
        std::strcpy(directory, "/");
    } else {
        // For "/a/b.txt" the last slash is at index 2, so "/a" is copied. The copy fits because
        // rewrite_file has already fitted the longer temporary name into a buffer of the same
        // size.
        const size_t length = static_cast<size_t>(slash - path);
        std::memcpy(directory, path, length);
        directory[length] = '\0';
    }
    int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The rename has already happened, so a failure to sync does not change the result.
    if (fd < 0) return;
    fsync(fd);
    close(fd);
}

}  // namespace

bool rewrite_file(const char* path, const std::function<bool(std::FILE*)>& write, std::optional<mode_t> mode,
                  bool* begun) {
    if (begun != nullptr) *begun = false;
    if (path == nullptr || path[0] == '\0') {
        errno = EINVAL;
        return false;
    }
    char beside[PATH_MAX];
    const int length = std::snprintf(beside, sizeof beside, "%s.XXXXXX", path);
    if (length < 0 || static_cast<size_t>(length) >= sizeof beside) {
        errno = ENAMETOOLONG;
        return false;
    }

    if (!mode) {
        struct stat old {};
        // The mask drops the file type and keeps the permission, setuid, setgid and sticky bits:
        // 0100640 becomes 0640.
        mode = stat(path, &old) == 0 ? (old.st_mode & 07777) : kNewFileMode;
    }

    int fd = mkostemp(beside, O_CLOEXEC);
    if (fd < 0) return false;
    if (begun != nullptr) *begun = true;
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        const int error = errno;
        close(fd);
        unlink(beside);
        errno = error;
        return false;
    }
    bool ok = false;
    // Cleared so that a write() which returns false without setting errno is reported as EIO, not
    // as some older error.
    errno = 0;
    try {
        // fflush must precede fsync, which cannot see bytes still in the stdio buffer.
        ok = fchmod(fd, *mode) == 0 && write(file) && std::fflush(file) == 0 && !std::ferror(file) && fsync(fd) == 0;
    } catch (...) {
        std::fclose(file);
        unlink(beside);
        throw;
    }
    // The first step that failed names the cause (a full disk, a read-only one).
    int error = ok ? 0 : (errno != 0 ? errno : EIO);
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && std::rename(beside, path) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(beside);
        // Set after unlink, which may overwrite errno.
        errno = error;
        return false;
    }
    sync_directory_of(path);
    return true;
}

}  // namespace qv
