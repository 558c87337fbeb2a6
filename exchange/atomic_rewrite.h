// Replacing a file so that a crash or a power cut at any moment leaves either
// the old content or the new one, whole: the event logs and the upload state.
#pragma once

#include <cstdio>
#include <functional>

namespace qv {

// Writes the new content with write() into a file beside path (same
// directory, so the rename cannot cross devices), flushes it to the device
// and renames it over path, keeping path's permission bits (0644 for a new
// file). False when any step fails, with errno telling why; path is then
// untouched and nothing is left beside it.
bool rewrite_file(const char* path, const std::function<bool(std::FILE*)>& write);

}  // namespace qv
