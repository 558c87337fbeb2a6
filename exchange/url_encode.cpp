// The URL encoder of the file transfers.
#include <cstring>

#include "qvagent.h"

int URLEncode(char* source, char* destination) {
    if (source == nullptr || destination == nullptr) return 0;
    static const char kDigits[] = "0123456789abcdef";
    char* out = destination + std::strlen(destination);
    for (const unsigned char* in = reinterpret_cast<const unsigned char*>(source); *in != 0; ++in) {
        const unsigned char c = *in;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
            c == '.') {
            *out++ = static_cast<char>(c);
        } else if (c == ' ') {
            *out++ = '+';
        } else {
            *out++ = '%';
            *out++ = kDigits[c >> 4];
            *out++ = kDigits[c & 0x0F];
        }
    }
    *out = '\0';
    return 0;
}
