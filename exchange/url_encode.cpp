// The URL encoder of the file transfers.
#include <cstring>

#include "qvagent.h"

namespace {

// What each byte becomes: itself, "+" or "%xx", with its length. One table
// look-up and one copy per byte instead of a chain of range tests: a log
// piece has 8190 of them.
struct Encoding {
    char text[3];
    unsigned char length;
};

struct Encodings {
    Encoding of[256];
    constexpr Encodings() : of() {
        const char digits[] = "0123456789abcdef";
        for (int c = 0; c < 256; ++c) {
            const bool itself = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '_' || c == '.';
            if (itself) {
                of[c] = {{static_cast<char>(c), 0, 0}, 1};
            } else if (c == ' ') {
                of[c] = {{'+', 0, 0}, 1};
            } else {
                of[c] = {{'%', digits[c >> 4], digits[c & 0x0F]}, 3};
            }
        }
    }
};

constexpr Encodings kEncodings;

}  // namespace

int URLEncode(char* source, char* destination) {
    if (source == nullptr || destination == nullptr) return 0;
    char* out = destination + std::strlen(destination);
    for (const unsigned char* in = reinterpret_cast<const unsigned char*>(source); *in != 0; ++in) {
        const Encoding& e = kEncodings.of[*in];
        // Never a byte beyond the encoding: the caller's buffer may end right after it.
        out[0] = e.text[0];
        if (e.length == 3) {
            out[1] = e.text[1];
            out[2] = e.text[2];
        }
        out += e.length;
    }
    *out = '\0';
    return 0;
}
