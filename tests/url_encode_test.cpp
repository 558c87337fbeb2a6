// The URL encoder of the file transfers, and the decoding a server applies.
#include <cstring>
#include <string>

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

TEST(UrlEncode, NullTextsAreLeftAlone) {
    char buffer[8] = "ab";
    char source[] = "x";
    EXPECT_EQ(URLEncode(nullptr, buffer), 0);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(URLEncode(source, nullptr), 0);
}

}  // namespace
