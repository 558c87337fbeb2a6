// The soak's allocator: every block carries a tag saying whether it was
// allocated while a library call ran, so that the library's own live heap is
// counted apart from the soak's. A call is marked by LibraryCall; a thread
// other than the one that called mark_main_thread() allocates for the library
// (the resume thread) unless it marked itself with mark_soak_thread().
#pragma once

#include <cstddef>

namespace qvbench {

// True when the allocator is the tagging one (not under a sanitizer, which
// brings its own).
bool heap_tags_available();

void mark_main_thread();
void mark_soak_thread();

// While one lives on this thread, what it allocates is the library's.
class LibraryCall {
public:
    LibraryCall();
    ~LibraryCall();
    LibraryCall(const LibraryCall&) = delete;
    LibraryCall& operator=(const LibraryCall&) = delete;
};

// Bytes and blocks the library allocated and has not freed.
long long library_live_bytes();
long long library_live_blocks();

}  // namespace qvbench
