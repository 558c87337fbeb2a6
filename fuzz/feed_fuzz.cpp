// The emergency-text feed, read by GetETStatus from /tmp/et.rss (the fuzz
// runner gives every process its own /tmp). The output buffers sit between
// guard bytes: the reader must never write past them, must leave a
// terminated text, and must leave them untouched when the feed does not load.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qvagent.h"

namespace {

constexpr size_t kTextSize = 256, kTtlSize = 8, kGuard = 32;
constexpr unsigned char kGuardByte = 0xA5;

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "feed_fuzz: %s\n", what);
        std::abort();
    }
}

bool guard_intact(const unsigned char* p) {
    for (size_t i = 0; i < kGuard; ++i)
        if (p[i] != kGuardByte) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FILE* feed = std::fopen("/tmp/et.rss", "wb");
    if (feed == nullptr) return 0;
    if (size) std::fwrite(data, 1, size, feed);
    std::fclose(feed);

    unsigned char text_area[kGuard + kTextSize + kGuard], ttl_area[kGuard + kTtlSize + kGuard];
    std::memset(text_area, kGuardByte, sizeof text_area);
    std::memset(ttl_area, kGuardByte, sizeof ttl_area);
    char* text = reinterpret_cast<char*>(text_area + kGuard);
    char* ttl = reinterpret_cast<char*>(ttl_area + kGuard);
    std::memset(text, 0, kTextSize);
    std::memset(ttl, 0, kTtlSize);
    std::strcpy(ttl, "0");

    const int on = GetETStatus(text, ttl);
    check(on == 0 || on == 1, "result other than 0 or 1");
    check(guard_intact(text_area) && guard_intact(text_area + kGuard + kTextSize), "text buffer overrun");
    check(guard_intact(ttl_area) && guard_intact(ttl_area + kGuard + kTtlSize), "ttl buffer overrun");
    check(memchr(text, '\0', kTextSize) != nullptr, "text not terminated");
    check(memchr(ttl, '\0', kTtlSize) != nullptr, "ttl not terminated");
    if (on == 0) {
        check(text[0] == '\0' && std::strcmp(ttl, "0") == 0, "buffers changed by a feed that did not load");
    }
    return 0;
}
