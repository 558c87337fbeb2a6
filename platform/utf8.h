// The UTF-8 rule that the library holds text to: the shortest form of each
// character only, no surrogates, nothing above U+10FFFF. The request body's
// mender and the event-log reader both go by it.
#pragma once

#include <cstddef>

namespace qv {

// The length of the sequence a byte begins; 0 when no sequence begins with it.
inline std::size_t utf8_sequence_length(unsigned char lead) {
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// Whether byte continues, at position 1 to 3, the sequence that lead began.
// The first continuation byte's range excludes overlong forms, surrogates
// and values above U+10FFFF.
inline bool utf8_continues(unsigned char lead, std::size_t position, unsigned char byte) {
    unsigned char low = 0x80, high = 0xBF;
    if (position == 1) {
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    }
    return byte >= low && byte <= high;
}

// U+FFFE and U+FFFF, a whole sequence: valid UTF-8, but no character of XML 1.0.
inline bool is_xml_noncharacter(const unsigned char* s, std::size_t n) {
    return n == 3 && s[0] == 0xEF && s[1] == 0xBF && (s[2] == 0xBE || s[2] == 0xBF);
}

// Whether the n bytes are valid UTF-8 without U+FFFE and U+FFFF: the bytes
// of a document read as UTF-8 (control characters are the XML parser's).
inline bool is_xml_utf8(const char* text, std::size_t n) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    for (std::size_t i = 0; i < n;) {
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = utf8_sequence_length(s[i]);
        if (length == 0 || n - i < length) return false;
        for (std::size_t k = 1; k < length; ++k)
            if (!utf8_continues(s[i], k, s[i + k])) return false;
        if (is_xml_noncharacter(s + i, length)) return false;
        i += length;
    }
    return true;
}

}  // namespace qv
