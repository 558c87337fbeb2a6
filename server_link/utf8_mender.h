// Makes outgoing request text well-formed XML 1.0 in UTF-8, whatever bytes
// the platform or a file gave: valid UTF-8 passes byte for byte; a byte that
// is not part of a valid sequence becomes the ISO-8859-1 character of that
// value, encoded in UTF-8 (two bytes: the text stays plain text, one byte
// longer per such byte). The characters that XML 1.0 has no form for at all,
// U+FFFE and U+FFFF and the C0 controls other than tab, line feed and
// carriage return (which the runtime writes as "&#x1;" and so on), become
// U+FFFD, the replacement character: the text keeps a mark where one stood.
// The markup around the text is ASCII and holds no such reference, so this
// may run over a whole request body.
#pragma once

#include <cstddef>

namespace qv {

class Utf8Mender {
public:
    // out: where the mended bytes go, room for length() of them; nullptr only counts.
    explicit Utf8Mender(char* out = nullptr) : out_(out) {}

    // The next bytes of the text; a sequence may continue in the next call.
    void feed(const char* s, size_t n);
    // Bytes known to be ASCII other than "&", which pass as they stand.
    void pass_ascii(const char* s, size_t n);
    // The end of the text: an unfinished sequence is no sequence.
    void finish();

    size_t length() const { return length_; }  // bytes written (or counted)
    size_t mended() const { return mended_; }  // bytes that were not UTF-8, characters replaced

private:
    void put(const unsigned char* s, size_t n);
    void put_latin1(unsigned char byte);
    void flush_pending_as_latin1();
    void take(unsigned char byte);
    bool continues_reference(unsigned char byte) const;
    void end_reference();
    void flush_reference();

    char* out_;
    size_t length_ = 0;
    size_t mended_ = 0;
    unsigned char pending_[4] = {};  // the sequence begun so far
    size_t pending_length_ = 0;
    size_t expected_ = 0;              // its whole length
    unsigned char reference_[6] = {};  // "&#x1F;" begun so far
    size_t reference_length_ = 0;
};

}  // namespace qv
