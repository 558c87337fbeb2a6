// URLEncode on any text, and the decoding a server applies: the encoding uses
// only letters, digits, "-", "_", ".", "+" and "%xx" in lower case, takes
// exactly one or three characters per byte, and decodes to the source.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qvagent.h"

namespace {

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "url_encode_fuzz: %s\n", what);
        std::abort();
    }
}

bool kept(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The encoder sees text: it ends at the first zero byte.
    std::string source(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    size_t expected = 0;
    for (unsigned char c : source) expected += kept(c) || c == ' ' ? 1 : 3;

    const std::string prefix = "kept";
    std::string buffer(prefix.size() + 3 * source.size() + 1, '\0');
    std::memcpy(buffer.data(), prefix.data(), prefix.size());
    check(URLEncode(source.data(), buffer.data()) == 0, "result");
    check(buffer.compare(0, prefix.size(), prefix) == 0, "the destination's text was not kept");
    const std::string encoded(buffer.c_str() + prefix.size());
    check(encoded.size() == expected, "length");

    std::string decoded;
    for (size_t i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        if (c == '+') {
            decoded += ' ';
        } else if (c == '%') {
            check(i + 2 < encoded.size(), "a cut escape");
            const int high = hex(encoded[i + 1]), low = hex(encoded[i + 2]);
            check(high >= 0 && low >= 0, "an escape that is not lower-case hex");
            const unsigned char byte = static_cast<unsigned char>(high * 16 + low);
            check(!kept(byte) && byte != ' ', "a byte escaped that should stand as itself");
            decoded += static_cast<char>(byte);
            i += 2;
        } else {
            check(kept(static_cast<unsigned char>(c)), "a character outside the safe set");
            decoded += c;
        }
    }
    check(decoded == source, "does not decode to the source");
    return 0;
}
