// The tagging allocator of heap_tags.h: glibc's malloc underneath, each block
// with a 16-byte head (its size, its tag, and how far it lies from what glibc
// returned). It replaces malloc and its family in the whole process, the
// libraries' calls included, as glibc allows.
#include "heap_tags.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QVBENCH_NO_TAGS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QVBENCH_NO_TAGS 1
#endif
#endif

namespace qvbench {
namespace {

// Nothing is tagged before main marks its thread: what the runtimes
// allocate before main is theirs.
std::atomic<bool> started{false};
thread_local int call_depth = 0;
thread_local bool main_thread = false;
thread_local bool soak_thread = false;
// The machine's own word: lock-free on the 32-bit player too, where a 64-bit
// atomic would need libatomic.
std::atomic<long> live_bytes{0}, live_blocks{0};

}  // namespace

void mark_main_thread() {
    main_thread = true;
    started = true;
}
void mark_soak_thread() { soak_thread = true; }
LibraryCall::LibraryCall() { ++call_depth; }
LibraryCall::~LibraryCall() { --call_depth; }
long long library_live_bytes() { return live_bytes.load(); }
long long library_live_blocks() { return live_blocks.load(); }

#ifdef QVBENCH_NO_TAGS
bool heap_tags_available() { return false; }
}  // namespace qvbench
#else
bool heap_tags_available() { return true; }
}  // namespace qvbench

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

namespace {

constexpr std::uint32_t kLibrary = 0x4c494231;  // "LIB1"
constexpr std::uint32_t kSoak = 0x534f414b;     // "SOAK"

struct alignas(16) Head {
    std::size_t size;
    std::uint32_t tag;
    std::uint32_t offset;  // from glibc's block to the caller's
};
static_assert(sizeof(Head) == 16, "the head keeps 16-byte alignment");

bool allocating_for_library() {
    return qvbench::started.load(std::memory_order_relaxed) &&
           (qvbench::call_depth > 0 || (!qvbench::main_thread && !qvbench::soak_thread));
}

void* finish(void* base, std::size_t offset, std::size_t size) {
    if (base == nullptr) return nullptr;
    char* user = static_cast<char*>(base) + offset;
    Head* head = reinterpret_cast<Head*>(user) - 1;
    head->size = size;
    head->offset = static_cast<std::uint32_t>(offset);
    head->tag = allocating_for_library() ? kLibrary : kSoak;
    if (head->tag == kLibrary) {
        qvbench::live_bytes += static_cast<long>(size);
        ++qvbench::live_blocks;
    }
    return user;
}

Head* head_of(void* block) { return static_cast<Head*>(block) - 1; }

void* aligned(std::size_t alignment, std::size_t size) {
    if (alignment <= alignof(Head)) {
        if (size > SIZE_MAX - sizeof(Head)) return nullptr;
        return finish(__libc_malloc(size + sizeof(Head)), sizeof(Head), size);
    }
    if (size > SIZE_MAX - alignment) return nullptr;
    // The head sits just before the aligned block, within the first alignment.
    return finish(__libc_memalign(alignment, size + alignment), alignment, size);
}

}  // namespace

extern "C" {

void* malloc(size_t size) { return aligned(alignof(Head), size); }

void free(void* block) {
    if (block == nullptr) return;
    Head* head = head_of(block);
    if (head->tag == kLibrary) {
        qvbench::live_bytes -= static_cast<long>(head->size);
        --qvbench::live_blocks;
    }
    head->tag = 0;
    __libc_free(static_cast<char*>(block) - head->offset);
}

void* calloc(size_t count, size_t size) {
    if (size != 0 && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return nullptr;
    }
    void* block = malloc(count * size);
    if (block != nullptr) std::memset(block, 0, count * size);
    return block;
}

// A new block tagged as now, the old one freed: the tag says who holds it now.
void* realloc(void* block, size_t size) {
    if (block == nullptr) return malloc(size);
    if (size == 0) {
        free(block);
        return nullptr;
    }
    void* moved = malloc(size);
    if (moved == nullptr) return nullptr;
    const std::size_t old = head_of(block)->size;
    std::memcpy(moved, block, old < size ? old : size);
    free(block);
    return moved;
}

void* memalign(size_t alignment, size_t size) { return aligned(alignment, size); }
void* aligned_alloc(size_t alignment, size_t size) { return aligned(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* block = aligned(alignment, size);
    if (block == nullptr) return ENOMEM;
    *out = block;
    return 0;
}
void* valloc(size_t size) { return aligned(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size); }
void* pvalloc(size_t size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return aligned(page, (size + page - 1) / page * page);
}
size_t malloc_usable_size(void* block) { return block == nullptr ? 0 : head_of(block)->size; }

}  // extern "C"
#endif
