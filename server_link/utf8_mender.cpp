#include "server_link/utf8_mender.h"

#include <cstring>

#include "platform/utf8.h"

namespace qv {
namespace {

const unsigned char kReplacement[3] = {0xEF, 0xBF, 0xBD};  // U+FFFD

bool is_hex_digit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// The machine's own word: the player's 32-bit core has no 64-bit arithmetic.
using Word = std::size_t;
constexpr Word kOnes = ~Word{0} / 0xFF;
constexpr Word kHighBits = 0x80 * kOnes;

// Some byte's high bit is set when the word holds a byte that is not ASCII or
// is "&": with every byte ASCII, a byte of x - 1 has it only where x is 0 (an
// "&") or where the borrow from such a byte below runs on.
Word stops_run(Word word) {
    const Word x = word ^ ('&' * kOnes);
    return (x - kOnes) | word;
}

// A word at any address: std::memcpy is a call to memcpy on the player's core
// (GCC -Os), this one load there (lwl/lwr) as on x86-64.
using UnalignedWord = Word __attribute__((aligned(1), may_alias));

Word word_at(const unsigned char* s) { return *reinterpret_cast<const UnalignedWord*>(s); }

// Where the run of ASCII bytes other than "&" from s ends, four words and then
// one at a time: a request body is mostly ASCII, a log upload's some 8 KB each.
const unsigned char* ascii_end(const unsigned char* s, const unsigned char* end) {
    constexpr std::ptrdiff_t w = sizeof(Word);
    while (end - s >= 4 * w) {
        if ((stops_run(word_at(s)) | stops_run(word_at(s + w)) | stops_run(word_at(s + 2 * w)) |
             stops_run(word_at(s + 3 * w))) &
            kHighBits)
            break;
        s += 4 * w;
    }
    while (end - s >= w && !(stops_run(word_at(s)) & kHighBits)) s += w;
    while (s < end && *s < 0x80 && *s != '&') ++s;
    return s;
}

}  // namespace

void Utf8Mender::put(const unsigned char* s, size_t n) {
    if (out_ != nullptr) std::memcpy(out_ + length_, s, n);
    length_ += n;
}

// A stray byte becomes its ISO-8859-1 character encoded in UTF-8, not a character reference: plain text, one byte
// longer.
void Utf8Mender::put_latin1(unsigned char byte) {
    const unsigned char encoded[2] = {static_cast<unsigned char>(0xC0 | (byte >> 6)),
                                      static_cast<unsigned char>(0x80 | (byte & 0x3F))};
    put(encoded, 2);
    ++mended_;
}

void Utf8Mender::flush_pending_as_latin1() {
    for (size_t i = 0; i < pending_length_; ++i) put_latin1(pending_[i]);
    pending_length_ = 0;
}

// The runtime writes a control character as "&#x" HEX [HEX] ";".
bool Utf8Mender::continues_reference(unsigned char byte) const {
    switch (reference_length_) {
        case 1: return byte == '#';
        case 2: return byte == 'x';
        case 3: return is_hex_digit(byte);
        case 4: return is_hex_digit(byte) || byte == ';';
        case 5: return byte == ';';
        default: return false;
    }
}

void Utf8Mender::end_reference() {
    unsigned value = 0;
    for (size_t i = 3; i + 1 < reference_length_; ++i) {
        const unsigned char c = reference_[i];
        value = value * 16 + (c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (value < 0x20 && value != 0x09 && value != 0x0A && value != 0x0D) {
        put(kReplacement, sizeof kReplacement);
        ++mended_;
    } else {
        put(reference_, reference_length_);
    }
    reference_length_ = 0;
}

void Utf8Mender::flush_reference() {
    put(reference_, reference_length_);
    reference_length_ = 0;
}

void Utf8Mender::take(unsigned char byte) {
    if (reference_length_ > 0) {
        if (continues_reference(byte)) {
            reference_[reference_length_++] = byte;
            if (byte == ';') end_reference();
            return;
        }
        // Another reference or entity: as it stands; the byte is looked at on its own.
        flush_reference();
    }
    if (pending_length_ > 0) {
        if (utf8_continues(pending_[0], pending_length_, byte)) {
            pending_[pending_length_++] = byte;
            if (pending_length_ == expected_) {
                if (is_xml_noncharacter(pending_, pending_length_)) {
                    put(kReplacement, sizeof kReplacement);
                    ++mended_;
                } else {
                    put(pending_, pending_length_);
                }
                pending_length_ = 0;
            }
            return;
        }
        // What was begun is no sequence; the byte may begin one of its own.
        flush_pending_as_latin1();
    }
    if (byte == '&') {
        reference_[0] = byte;
        reference_length_ = 1;
        return;
    }
    if (byte < 0x80) {
        put(&byte, 1);
        return;
    }
    expected_ = utf8_sequence_length(byte);
    if (expected_ == 0) {
        put_latin1(byte);
        return;
    }
    pending_[0] = byte;
    pending_length_ = 1;
}

void Utf8Mender::feed(const char* s, size_t n) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(s);
    const unsigned char* const end = in + n;
    while (in < end) {
        if (pending_length_ == 0 && reference_length_ == 0) {
            const unsigned char* run = ascii_end(in, end);
            put(in, static_cast<size_t>(run - in));
            in = run;
            if (in == end) break;
        }
        take(*in++);
    }
}

void Utf8Mender::pass_ascii(const char* s, size_t n) {
    if (pending_length_ == 0 && reference_length_ == 0) {
        put(reinterpret_cast<const unsigned char*>(s), n);
    } else {
        feed(s, n);
    }
}

void Utf8Mender::finish() {
    flush_reference();
    flush_pending_as_latin1();
}

}  // namespace qv
