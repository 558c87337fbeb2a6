// The URL encoder of the file transfers.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "qvagent.h"
#include "server_link/url_encoded_text.h"

namespace {

// What each byte becomes: itself, "+" or "%xx" in the low bytes of a word,
// with its length in the top byte. One table look-up and one store per byte
// instead of a chain of range tests: a log piece has 8190 of them.
struct Encodings {
    std::uint32_t of[256];
    constexpr Encodings() : of() {
        const char digits[] = "0123456789abcdef";
        for (int c = 0; c < 256; ++c) {
            std::uint32_t bytes = 0;
            if (qv::is_url_unreserved(c)) {
                bytes = static_cast<std::uint32_t>(c) | 1u << 24;
            } else if (c == ' ') {
                bytes = '+' | 1u << 24;
            } else {
                bytes = '%' | static_cast<std::uint32_t>(digits[c >> 4]) << 8 |
                        static_cast<std::uint32_t>(digits[c & 0x0F]) << 16 | 3u << 24;
            }
            of[c] = bytes;
        }
    }
};

constexpr Encodings kEncodings;

// Stores the encoding's bytes and the length byte after them (little-endian
// order, whatever the machine's); returns the encoding's length.
inline std::size_t put(char* out, std::uint32_t bytes) {
    const unsigned char word[4] = {static_cast<unsigned char>(bytes), static_cast<unsigned char>(bytes >> 8),
                                   static_cast<unsigned char>(bytes >> 16), static_cast<unsigned char>(bytes >> 24)};
    std::memcpy(out, word, 4);
    return bytes >> 24;
}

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
    for (; i + 5 < n; i += 4) {
        out += put(out, kEncodings.of[in[i]]);
        out += put(out, kEncodings.of[in[i + 1]]);
        out += put(out, kEncodings.of[in[i + 2]]);
        out += put(out, kEncodings.of[in[i + 3]]);
    }
    for (; i + 2 < n; ++i) out += put(out, kEncodings.of[in[i]]);
    // The last bytes: never a byte beyond the encoding, as the caller's
    // buffer may end right after it.
    for (; i < n; ++i) {
        const std::uint32_t bytes = kEncodings.of[in[i]];
        const std::size_t length = bytes >> 24;
        for (std::size_t k = 0; k < length; ++k) *out++ = static_cast<char>(bytes >> (8 * k));
    }
    *out = '\0';
    return 0;
}
