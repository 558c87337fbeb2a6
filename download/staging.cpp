#include "download/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace qv {

const char kStagingSubdir[] = "upgrade/stemp";
const char kFirmwareSubdir[] = "upgrade/ktemp";

void PrintRefusal(const char* operation, const char* what) {
    std::printf("Debug:%s() refused: %s\n", operation, what);
}

void PrintOutOfMemory(const char* operation) {
    // Not through printf's formatting: a line that needs no memory of its own.
    std::fputs("Debug:", stdout);
    std::fputs(operation, stdout);
    std::fputs("() out of memory, gave up\n", stdout);
    std::fflush(stdout);
}

bool FormatInto(char* buffer, std::size_t size, const char* operation, const char* what, const char* format,
                ...) {
    std::memset(buffer, 0, size);
    va_list args;
    va_start(args, format);
    const int length = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    if (length >= 0 && static_cast<std::size_t>(length) < size) return true;
    std::memset(buffer, 0, size);
    char line[128];
    std::snprintf(line, sizeof line, "%s does not fit %zu bytes", what, size);
    PrintRefusal(operation, line);
    return false;
}

bool FormStagingPrefix(char* buffer, std::size_t size, const char* subdir, const char* operation) {
    const char* root = std::getenv("QV_SYSTEM_PATH");
    if (root == nullptr) {
        std::memset(buffer, 0, size);
        PrintRefusal(operation, "QV_SYSTEM_PATH is not set");
        return false;
    }
    return FormatInto(buffer, size, operation, "staging directory", "%s/%s/", root, subdir);
}

bool IsSafeEntryName(const char* name) {
    return name != nullptr && name[0] != '\0' && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           std::strchr(name, '/') == nullptr;
}

FILE* OpenRegularFile(const char* path) {
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr) close(fd);
    return file;
}

int DirectoryLevel(const char* text) {
    const std::size_t length = std::strlen(text);
    int level = 0;
    for (std::size_t i = 0; i + 1 < length; ++i) level += text[i] == '/';
    return level;
}

}  // namespace qv
