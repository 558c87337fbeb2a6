// Makes outgoing request text valid UTF-8, so that every request is
// well-formed for a conforming XML parser whatever bytes the platform or a
// file gave: valid UTF-8 passes byte for byte; a byte that is not part of a
// valid sequence becomes the ISO-8859-1 character of that value, encoded in
// UTF-8 (two bytes: the text stays plain text, one byte longer per such byte).
// The markup around the text is ASCII, so this may run over a whole request body.
#pragma once

#include <cstddef>

namespace qv {

class Utf8Mender {
public:
    // out: where the mended bytes go, room for length() of them; nullptr only counts.
    explicit Utf8Mender(char* out = nullptr) : out_(out) {}

    // The next bytes of the text; a sequence may continue in the next call.
    void feed(const char* s, size_t n);
    // The end of the text: an unfinished sequence is no sequence.
    void finish();

    size_t length() const { return length_; }  // bytes written (or counted)
    size_t mended() const { return mended_; }  // bytes that were not UTF-8

private:
    void put(const unsigned char* s, size_t n);
    void put_latin1(unsigned char byte);
    void flush_pending_as_latin1();
    void take(unsigned char byte);

    char* out_;
    size_t length_ = 0;
    size_t mended_ = 0;
    unsigned char pending_[4] = {};  // the sequence begun so far
    size_t pending_length_ = 0;
    size_t expected_ = 0;  // its whole length
};

}  // namespace qv
