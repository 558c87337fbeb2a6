// Opening a file that the library reads from the player's disks: only a
// regular file, and without blocking, so that a FIFO or a device left at the
// path reads as no file instead of hanging the host.
#pragma once

#include <cstdio>
#include <memory>

namespace qv {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Null when path is null, cannot be opened or is not a regular file.
File open_regular_file(const char* path);

// The size of an open file; -1 when it cannot be told.
long long file_size(std::FILE* file);

}  // namespace qv
