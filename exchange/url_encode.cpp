// The URL encoder of the file transfers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "qvagent.h"
#include "server_link/url_encoded_text.h"

namespace {

// How many bytes an encoding is: a word on a 64-bit machine, where the add
// takes it straight from the table; a byte elsewhere, where no add can, and
// the table is a quarter the size (the player's library is kept small).
using EncodingLength = std::conditional_t<sizeof(std::size_t) == 8, std::size_t, unsigned char>;

// What each byte becomes: itself, "+" or "%xx" in the low bytes of a word,
// and how many bytes that is. One look-up in each table, one store and one
// add per byte instead of a chain of range tests: a log piece has 8190 of
// them, most in runs of a few letters between markup.
struct Encodings {
    std::uint32_t of[256];
    EncodingLength length[256];
    constexpr Encodings() : of(), length() {
        const char digits[] = "0123456789abcdef";
        for (int c = 0; c < 256; ++c) {
            if (qv::is_url_unreserved(c)) {
                of[c] = static_cast<std::uint32_t>(c);
                length[c] = 1;
            } else if (c == ' ') {
                of[c] = '+';
                length[c] = 1;
            } else {
                of[c] = '%' | static_cast<std::uint32_t>(digits[c >> 4]) << 8 |
                        static_cast<std::uint32_t>(digits[c & 0x0F]) << 16;
                length[c] = 3;
            }
        }
    }
};

constexpr Encodings kEncodings;

// Stores the four bytes of a byte's encoding (little-endian order, whatever
// the machine's) and returns where the encoding ends.
inline char* put(char* out, unsigned char c) {
    const std::uint32_t bytes = kEncodings.of[c];
    const unsigned char word[4] = {static_cast<unsigned char>(bytes), static_cast<unsigned char>(bytes >> 8),
                                   static_cast<unsigned char>(bytes >> 16), static_cast<unsigned char>(bytes >> 24)};
    std::memcpy(out, word, 4);
    return out + kEncodings.length[c];
}

// Eight bytes, all read before the first store: the output may lie anywhere,
// so a byte read after a store would be read again from memory.
__attribute__((always_inline)) inline char* put_eight(const unsigned char* in, char* out) {
    const unsigned char c0 = in[0], c1 = in[1], c2 = in[2], c3 = in[3], c4 = in[4], c5 = in[5], c6 = in[6], c7 = in[7];
    out = put(out, c0);
    out = put(out, c1);
    out = put(out, c2);
    out = put(out, c3);
    out = put(out, c4);
    out = put(out, c5);
    out = put(out, c6);
    return put(out, c7);
}

}  // namespace

int URLEncode(char* source, char* destination) {
    if (source == nullptr || destination == nullptr) return 0;
    char* out = destination + std::strlen(destination);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(source);
    const unsigned char* const end = in + std::strlen(source);
    // Four bytes stored for each byte while at least two more follow: what
    // lies beyond a shorter encoding is overwritten by the next ones or by
    // the terminator, so nothing is written beyond the encoding's own end.
    for (; end - in > 17; in += 16) out = put_eight(in + 8, put_eight(in, out));
    for (; end - in > 2; ++in) out = put(out, *in);
    // The last bytes: never a byte beyond the encoding, as the caller's
    // buffer may end right after it.
    for (; in < end; ++in) {
        const std::uint32_t bytes = kEncodings.of[*in];
        for (std::size_t k = 0; k < kEncodings.length[*in]; ++k) *out++ = static_cast<char>(bytes >> (8 * k));
    }
    *out = '\0';
    return 0;
}
