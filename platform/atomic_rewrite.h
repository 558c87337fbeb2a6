// Replacing a file so that a crash or a power cut at any moment leaves either
// the old content or the new one, whole: the event logs, the upload state and
// the resume file.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <functional>
#include <optional>

namespace qv {

// Writes the new content with write() into a file beside path (same
// directory, so the rename cannot cross devices), flushes it to the device
// and renames it over path and syncs the directory. The new file has mode, or
// without one path's permission bits (0644 for a new file). False when any
// step fails, with errno telling why; path is then untouched and nothing is
// left beside it. *begun (when given) tells whether the file beside was made.
bool rewrite_file(const char* path, const std::function<bool(std::FILE*)>& write,
                  std::optional<mode_t> mode = std::nullopt, bool* begun = nullptr);

}  // namespace qv
