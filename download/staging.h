// What every download shares besides the fetch itself: the staging
// directories under QV_SYSTEM_PATH, fixed-size buffers filled only when the
// whole value fits, and the check that a name from outside stays one folder
// entry.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>

namespace qv {

extern const char kStagingSubdir[];   // "upgrade/stemp"
extern const char kFirmwareSubdir[];  // "upgrade/ktemp"
constexpr std::size_t kPathBufferSize = 512;
constexpr std::size_t kCommandLineSize = 1024;

// Prints "Debug:OPERATION() refused: WHAT\n", the one form of every refusal.
void PrintRefusal(const char* operation, const char* what);

// snprintf into buffer (cleared first) that refuses, with a refusal line
// naming `what`, a result that does not fit: a cut path or URL would name
// another file.
bool FormatInto(char* buffer, std::size_t size, const char* operation, const char* what, const char* format,
                ...) __attribute__((format(printf, 5, 6)));

// "%s/%s/" from QV_SYSTEM_PATH and the sub-directory. A missing QV_SYSTEM_PATH
// is refused: a download into "(null)/upgrade/stemp/" would land in the host's
// working directory.
bool FormStagingPrefix(char* buffer, std::size_t size, const char* subdir, const char* operation);

// A name that stays one entry of the folder it is joined to: not empty, not
// "." or "..", without "/".
bool IsSafeEntryName(const char* name);

// A relative path that stays inside the folder it is joined to: not empty,
// not absolute, and each of its "/"-separated parts neither empty nor "." nor
// "..". "2024/lunch" is one; "..", "a/../b", "/a", "a//b" and "a/" are not.
bool IsContainedPath(const char* path);

// Before a fetch writes to base + "/" + relative: every existing part of that
// path which is a symbolic link is removed (the staging directories hold no
// link of their own, and a fetch through one would write outside them), with
// a line saying so; with whole_tree, so is every link below the path's last
// part. Nothing is followed. False, after a refusal line, when a link could
// not be removed or the path cannot be looked at: the fetch must not run.
bool RemoveLinksOnPath(const std::string& base, const std::string& relative, bool whole_tree,
                       const char* operation);

// What follows the last "/" of path (all of it when it has none): where a
// single-file fetch, which cuts every directory, puts its file.
std::string LastPart(const std::string& path);

// The number of '/' in text, not counting its last character.
int DirectoryLevel(const char* text);

// Opens a regular file for reading, without blocking: a FIFO or a directory
// left at the path reads as no file. Null when it cannot be opened.
FILE* OpenRegularFile(const char* path);

// A record's text field holds its terminator within the field.
template <std::size_t N>
bool IsTerminated(const char (&field)[N]) {
    return std::memchr(field, '\0', N) != nullptr;
}

}  // namespace qv

namespace qv {

// Prints "Debug:OPERATION() out of memory, gave up\n".
void PrintOutOfMemory(const char* operation);

// Runs the body of an exported function: no exception leaves the library;
// one that would (memory exhausted) gives the function's failure result,
// after a line that says so.
template <class Result, class Body>
Result NoThrow(const char* operation, Result failure, Body&& body) {
    try {
        return body();
    } catch (...) {
        PrintOutOfMemory(operation);
        return failure;
    }
}

}  // namespace qv
