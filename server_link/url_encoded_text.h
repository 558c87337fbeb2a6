// What a URL-encoded text holds: the bytes the encoder keeps as they are,
// and "+" and "%" of the ones it rewrites ("+" a blank, "%xx" any other).
// The encoder and the serialiser that sends its output unescaped both go
// by it, so they cannot drift apart.
#pragma once

namespace qv {

constexpr bool is_url_unreserved(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.';
}

constexpr bool is_url_encoded_byte(int c) { return is_url_unreserved(c) || c == '+' || c == '%'; }

}  // namespace qv
