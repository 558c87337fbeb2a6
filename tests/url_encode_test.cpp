// The URL encoder of the file transfers, and the decoding a server applies.
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvagent.h"

namespace {

std::string encode(const std::string& source, const std::string& already = "") {
    std::string src = source;
    std::string buffer(3 * source.size() + already.size() + 16, '\0');
    std::memcpy(buffer.data(), already.data(), already.size());
    EXPECT_EQ(URLEncode(src.data(), buffer.data()), 0);
    return buffer.substr(0, std::strlen(buffer.c_str()));
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;  // upper case is never produced
}

// As a server decodes TFileData: "+" is a space, "%xx" a byte.
std::string decode(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%') {
            EXPECT_LE(i + 2, text.size() - 1) << text;
            const int high = hex(text[i + 1]), low = hex(text[i + 2]);
            EXPECT_GE(high, 0) << text;
            EXPECT_GE(low, 0) << text;
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST(UrlEncode, Table) {
    struct Case {
        const char* source;
        const char* encoded;
    };
    const Case cases[] = {
        {"a b<c", "a+b%3cc"},
        {"\n", "%0a"},
        {"\xe4", "%e4"},
        {"~", "%7e"},
        {"AZaz09-_.", "AZaz09-_."},
        {"+%", "%2b%25"},
        {"<?xml version=\"1.0\"?>", "%3c%3fxml+version%3d%221.0%22%3f%3e"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        EXPECT_EQ(encode(c.source), c.encoded);
    }
}

TEST(UrlEncode, AppendsToWhatTheDestinationHolds) {
    EXPECT_EQ(encode("x y", "ab"), "abx+y");
    EXPECT_EQ(encode("", "kept"), "kept");
}

TEST(UrlEncode, EveryByteValueGoesThereAndBack) {
    std::string all;
    for (int b = 1; b <= 0xFF; ++b) all += static_cast<char>(b);
    const std::string encoded = encode(all);
    for (char c : encoded) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.' || c == '+' || c == '%';
        EXPECT_TRUE(plain) << static_cast<int>(static_cast<unsigned char>(c));
    }
    // 65 bytes stay as they are, the space becomes "+", the other 189 take three characters.
    EXPECT_EQ(encoded.size(), 65u + 1u + 3u * 189u);
    EXPECT_EQ(decode(encoded), all);
}

TEST(UrlEncode, WorstCasePieceFillsExactlyThreeBytesPerByte) {
    std::string piece(8190, '\xff');
    std::string buffer(3 * 8190 + 1, '\x7f');
    buffer[0] = '\0';
    URLEncode(piece.data(), buffer.data());
    EXPECT_EQ(std::strlen(buffer.c_str()), 3u * 8190u);
}

// The encoding fills exactly its own length and the terminator: a buffer
// that ends there keeps every byte after it, whatever mix of short and long
// encodings comes last.
TEST(UrlEncode, NothingIsWrittenBeyondTheTerminator) {
    // Up to five bytes, and longer ones whose last bytes fall to each place of the four-byte turns.
    const char* const sources[] = {"a",       "<",        "ab",        "a<",         "<a",
                                   "<<",      "a b",      "x<y z",     "\xff\xfe.",  "..<",
                                   "abcdef",  "abcde<",   "<<<<<<",    "abcdefg<",   "a<b<c<",
                                   "a<b<c<d", "<<<<<<<<", "0123456<z", "0123456789", "012345678<"};
    for (const char* source : sources) {
        SCOPED_TRACE(source);
        const std::string expected = encode(source);
        const std::string guard(8, '\x5a');
        std::string buffer(expected.size() + 1, '\0');
        buffer += guard;
        std::string src = source;
        URLEncode(src.data(), buffer.data());
        EXPECT_EQ(buffer.substr(0, expected.size() + 1), expected + '\0');
        EXPECT_EQ(buffer.substr(expected.size() + 1), guard);
    }
}

// The encoding a byte at a time, as the encoder's comment states it.
std::string reference_encoding(const std::string& source) {
    std::string out;
    for (unsigned char c : source) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.';
        if (kept) {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += "0123456789abcdef"[c >> 4];
            out += "0123456789abcdef"[c & 0x0F];
        }
    }
    return out;
}

// Two pages, the second inaccessible: a text placed to end at the first
// page's end faults on any access beyond it.
class GuardedPages {
public:
    GuardedPages() : page_(static_cast<size_t>(sysconf(_SC_PAGESIZE))) {
        void* p = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<char*>(p);
        if (base_ != nullptr && mprotect(base_ + page_, page_, PROT_NONE) != 0) base_ = nullptr;
    }
    ~GuardedPages() {
        if (base_ != nullptr) munmap(base_, 2 * page_);
    }
    bool usable() const { return base_ != nullptr; }
    // n bytes that end right at the guard (n at most a page).
    char* last(size_t n) { return base_ + page_ - n; }

private:
    size_t page_;
    char* base_;
};

// The sources of the differential case: every byte value at every place of
// the encoder's sixteen-byte turns and its last bytes, between plain bytes or
// bytes that take three; runs of plain bytes of every length from 0 to 40
// between bytes that take one or three; and every ending of up to five
// bytes, each kind of encoding, after every length of lead-in up to 40.
std::vector<std::string> differential_sources() {
    std::vector<std::string> sources;
    for (const char filler : {'x', '<'})
        for (int length = 1; length <= 40; ++length)
            for (int place = 0; place < length; ++place)
                for (int b = 1; b <= 0xFF; ++b) {
                    std::string s(length, filler);
                    s[place] = static_cast<char>(b);
                    sources.push_back(s);
                }
    for (const char separator : {' ', '<', '\xff'})
        for (size_t run = 0; run <= 40; ++run) {
            std::string s;
            while (s.size() < 100) s += separator + std::string(run, 'a' + static_cast<char>(run % 26));
            sources.push_back(s);
            sources.push_back(s + separator);
        }
    const char kinds[] = {'k', ' ', '&'};  // one byte, "+", three bytes
    for (size_t lead = 0; lead <= 40; ++lead)
        for (int ending_length = 0; ending_length <= 5; ++ending_length) {
            int endings = 1;
            for (int k = 0; k < ending_length; ++k) endings *= 3;
            for (int e = 0; e < endings; ++e) {
                std::string s(lead, lead % 2 == 0 ? 'Z' : '/');
                for (int k = 0, rest = e; k < ending_length; ++k, rest /= 3) s += kinds[rest % 3];
                sources.push_back(s);
            }
        }
    return sources;
}

// The encoder against the byte-at-a-time encoding, its source and its
// destination each ending right at an inaccessible page: the destination
// holds what it held, the encoding and the terminator, nothing more, and no
// byte is read past the source's terminator.
TEST(UrlEncode, MatchesTheByteAtATimeEncodingWithinTheBuffersOwnEnds) {
    GuardedPages source_pages, destination_pages;
    ASSERT_TRUE(source_pages.usable() && destination_pages.usable());
    size_t checked = 0;
    for (const std::string& source : differential_sources()) {
        for (const std::string already : {"", "ab"}) {
            const std::string expected = already + reference_encoding(source);
            char* src = source_pages.last(source.size() + 1);
            std::memcpy(src, source.c_str(), source.size() + 1);
            char* destination = destination_pages.last(expected.size() + 1);
            std::memcpy(destination, already.c_str(), already.size() + 1);
            ASSERT_EQ(URLEncode(src, destination), 0);
            ASSERT_EQ(std::string(destination, expected.size() + 1), expected + '\0') << source;
            ++checked;
        }
    }
    EXPECT_GT(checked, 2u * 2 * 40 * 20 * 255);
}

TEST(UrlEncode, NullTextsAreLeftAlone) {
    char buffer[8] = "ab";
    char source[] = "x";
    EXPECT_EQ(URLEncode(nullptr, buffer), 0);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(URLEncode(source, nullptr), 0);
}

}  // namespace
