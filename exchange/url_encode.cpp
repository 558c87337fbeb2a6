// The URL encoder of the file transfers.
#include <cstring>

#include "qvagent.h"
#include "server_link/url_encoded_text.h"

namespace {

// What each byte becomes: itself, "+" or "%xx", with its length in the
// fourth byte. One table look-up and one store per byte instead of a chain
// of range tests: a log piece has 8190 of them.
struct Encodings {
    unsigned char of[256][4];
    constexpr Encodings() : of() {
        const char digits[] = "0123456789abcdef";
        for (int c = 0; c < 256; ++c) {
            const bool itself = qv::is_url_unreserved(c);
            unsigned char* e = of[c];
            if (itself) {
                e[0] = static_cast<unsigned char>(c);
                e[3] = 1;
            } else if (c == ' ') {
                e[0] = '+';
                e[3] = 1;
            } else {
                e[0] = '%';
                e[1] = static_cast<unsigned char>(digits[c >> 4]);
                e[2] = static_cast<unsigned char>(digits[c & 0x0F]);
                e[3] = 3;
            }
        }
    }
};

constexpr Encodings kEncodings;

}  // namespace

int URLEncode(char* source, char* destination) {
    if (source == nullptr || destination == nullptr) return 0;
    char* out = destination + std::strlen(destination);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(source);
    const size_t n = std::strlen(source);
    size_t i = 0;
    // Four bytes stored for each byte while at least two more follow: what
    // lies beyond a shorter encoding is overwritten by the next ones or by
    // the terminator, so nothing is written beyond the encoding's own end.
    for (; i + 2 < n; ++i) {
        const unsigned char* e = kEncodings.of[in[i]];
        std::memcpy(out, e, 4);
        out += e[3];
    }
    // The last bytes: never a byte beyond the encoding, as the caller's
    // buffer may end right after it.
    for (; i < n; ++i) {
        const unsigned char* e = kEncodings.of[in[i]];
        std::memcpy(out, e, e[3]);
        out += e[3];
    }
    *out = '\0';
    return 0;
}
