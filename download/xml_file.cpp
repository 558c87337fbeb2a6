/*
 * Opens the path once, checks type and size on that descriptor, then lets TinyXML parse from it,
 * so the file checked is the file read.
 */
#include "download/xml_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <new>

#include "tinyxml.h"

namespace qv {

bool LoadXmlFile(TiXmlDocument& document, const char* path) {
    if (path == nullptr) return false;
    // Without blocking: a FIFO left at the path reads as no file.
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxXmlFileBytes) {
        close(fd);
        return false;
    }
    // From here the stream owns the descriptor, and fclose releases both.
    FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        close(fd);
        return false;
    }
    bool loaded = false;
    try {
        loaded = document.LoadFile(file, TIXML_DEFAULT_ENCODING);
    } catch (const std::bad_alloc&) {
        loaded = false;
    }
    std::fclose(file);
    return loaded;
}

}  // namespace qv
