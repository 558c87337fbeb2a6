/*
 * Opens regular files for reading and tells their size, both judged on the open descriptor, so a
 * path replaced meanwhile cannot change the answer.
 */
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv {

File open_regular_file(const char* path) {
    if (path == nullptr) return nullptr;
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "rb");
    // A successful fdopen takes over the descriptor; after a failed one it is still ours to close.
    if (file == nullptr) close(fd);
    return File(file);
}

long long file_size(std::FILE* file) {
    struct stat st {};
    if (file == nullptr || fstat(fileno(file), &st) != 0) return -1;
    return static_cast<long long>(st.st_size);
}

}  // namespace qv
