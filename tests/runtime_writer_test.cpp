// The runtime's writer, send by send, where patches/gsoap speeds it up: its
// string writer (soap_string_out) for every byte value between plain letters
// and for mixed texts, under the element (0), attribute (1) and raw (2)
// flags, with and without SOAP_C_UTFSTRING, against the escapes it has always
// written; and the envelope's namespace declarations, those that need an
// escape and a prefix beyond the runtime's buffer among them.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "soapH.h"

namespace {

using Sends = std::vector<std::string>;

int collect(struct soap* soap, const char* s, size_t n) {
    if (n > 0) static_cast<Sends*>(soap->user)->emplace_back(s, n);
    return SOAP_OK;
}

// Unbuffered, so each of the writer's sends arrives as one piece.
Sends written(const std::string& text, int flag, bool utf8) {
    struct soap* soap = soap_new1(utf8 ? SOAP_C_UTFSTRING : 0);
    Sends sends;
    soap->user = &sends;
    soap->fsend = collect;
    EXPECT_EQ(soap_begin_send(soap), SOAP_OK);
    EXPECT_EQ(soap_string_out(soap, text.c_str(), flag), SOAP_OK);
    soap_end_send(soap);
    soap_destroy(soap);
    soap_end(soap);
    soap_free(soap);
    return sends;
}

std::string reference(unsigned char c) {
    char text[16];
    std::snprintf(text, sizeof text, "&#x%X;", c);
    return text;
}

// What the writer puts out for byte C, or "" where the byte goes out as it is.
std::string escape_of(unsigned char c, int flag, bool utf8) {
    const bool attribute = flag != 0;
    // Without SOAP_C_UTFSTRING a byte above 0x7F is an ISO-8859-1 character.
    const bool latin1 = flag != 2 && !utf8;
    switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return attribute ? "" : "&gt;";
        case '"': return attribute ? "&quot;" : "";
        case '\t': return attribute ? "&#x9;" : "";
        case '\n': return attribute ? "&#xA;" : "";
        case 0x7F: return reference(c);
        default: break;
    }
    if (c < 0x20) return reference(c);
    if (c >= 0x80 && latin1) {
        if (c < 0xA0) return reference(c);
        return {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    }
    return "";
}

// The sends expected: each run of bytes going out as they are in one, each escape in one.
Sends expected(const std::string& text, int flag, bool utf8) {
    Sends sends;
    std::string run;
    for (char byte : text) {
        const std::string escape = escape_of(static_cast<unsigned char>(byte), flag, utf8);
        if (escape.empty()) {
            run += byte;
            continue;
        }
        if (!run.empty()) sends.push_back(run);
        run.clear();
        sends.push_back(escape);
    }
    if (!run.empty()) sends.push_back(run);
    return sends;
}

void expect_as_ever(const std::string& text) {
    for (int flag = 0; flag <= 2; ++flag) {
        for (bool utf8 : {false, true}) {
            SCOPED_TRACE("flag " + std::to_string(flag) + (utf8 ? ", UTF-8" : ""));
            EXPECT_EQ(written(text, flag, utf8), expected(text, flag, utf8));
        }
    }
}

TEST(RuntimeWriter, EveryByteValueBetweenLettersIsWrittenAsEver) {
    for (int c = 1; c < 256; ++c) {
        SCOPED_TRACE("byte " + std::to_string(c));
        expect_as_ever(std::string("ab") + static_cast<char>(c) + "cd");
        expect_as_ever(std::string(1, static_cast<char>(c)));
    }
}

TEST(RuntimeWriter, MixedTextsAreWrittenAsEver) {
    std::string every_byte;
    for (int c = 1; c < 256; ++c) every_byte += static_cast<char>(c);
    const std::string texts[] = {
        "",
        "http://schemas.xmlsoap.org/soap/envelope/",
        "&<>\"",
        "&&<<>>\"\"",
        "a&b<c>d\"e'f",
        "<lead and trail>",
        "\t\n\r tabs\tand\nlines\r",
        "caf\xc3\xa9 100% > 99 \x80\x9f\xa0\xff",
        "]]> ~\x7f~ \x1f",
        std::string(5000, 'x') + "&" + std::string(5000, 'y'),
        every_byte,
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        expect_as_ever(text);
    }
}

// Texts drawn from plain letters, every escaped byte and UTF-8, so that runs
// of every length meet escapes at every place.
TEST(RuntimeWriter, DrawnTextsAreWrittenAsEver) {
    const std::string alphabet = std::string("aZ0 ~/:%&<>\"\t\n\r\x01\x1f\x7f\x80\xc3\xa9\xff", 22);
    unsigned state = 12345;
    for (int i = 0; i < 2000; ++i) {
        std::string text;
        state = state * 1103515245u + 12345u;
        const unsigned length = (state >> 16) % 24;
        for (unsigned k = 0; k < length; ++k) {
            state = state * 1103515245u + 12345u;
            // Plain letters half of the time: runs as long as real texts hold.
            const unsigned pick = (state >> 16) % (2 * alphabet.size());
            text += pick < alphabet.size() ? alphabet[pick] : static_cast<char>('a' + pick % 26);
        }
        SCOPED_TRACE(text);
        expect_as_ever(text);
    }
}

// The first element declares every namespace of the table that has a prefix
// and a URI (the one a reply bound, where one did), in the table's order,
// each URI escaped as an attribute value and each name cut, as the runtime
// cuts it, to its buffer's length less one.
TEST(RuntimeWriter, EnvelopeDeclaresTheTableInOrder) {
    const std::string long_prefix(3000, 'p');
    const struct Namespace table[] = {
        {"a", "x", nullptr, nullptr},
        {"b", "u&v\"w<", nullptr, nullptr},
        {"", "unprefixed", nullptr, nullptr},
        {"c", "y", nullptr, nullptr},
        {"e", nullptr, nullptr, nullptr},
        {"f", "", nullptr, nullptr},
        {long_prefix.c_str(), "z", nullptr, nullptr},
        {"d", "http://e/f?g=h;i", nullptr, nullptr},
        {"g", "http://www.w3.org/*/g", "http://www.w3.org/*/g", nullptr},
        {"h", "tab\there", nullptr, nullptr},
        {nullptr, nullptr, nullptr, nullptr},
    };
    const std::string cut_name = "xmlns:" + long_prefix.substr(0, SOAP_TMPLEN - 1 - 6);
    const std::string declarations =
        std::string(" xmlns:a=\"x\" xmlns:b=\"u&amp;v&quot;w&lt;\" xmlns:c=\"y\" ") + cut_name +
        "=\"z\" xmlns:d=\"http://e/f?g=h;i\" xmlns:g=\"http://www.w3.org/2001/g\"" + " xmlns:h=\"tab&#x9;here\"";
    for (bool utf8 : {false, true}) {
        SCOPED_TRACE(utf8 ? "UTF-8" : "ISO-8859-1");
        struct soap* soap = soap_new1(utf8 ? SOAP_C_UTFSTRING : 0);
        Sends sends;
        soap->user = &sends;
        soap->fsend = collect;
        soap->prolog = nullptr;
        soap_set_namespaces(soap, table);
        // Bound by a reply, as soap_push_namespace binds a URI that matches the pattern.
        const char bound[] = "http://www.w3.org/2001/g";
        soap->local_namespaces[8].out = static_cast<char*>(SOAP_MALLOC(soap, sizeof bound));
        std::memcpy(soap->local_namespaces[8].out, bound, sizeof bound);
        EXPECT_EQ(soap_begin_send(soap), SOAP_OK);
        EXPECT_EQ(soap_element_begin_out(soap, "a:E", 0, nullptr), SOAP_OK);
        EXPECT_EQ(soap_element_begin_out(soap, "c:F", 0, nullptr), SOAP_OK);
        soap_end_send(soap);
        std::string out;
        for (const std::string& piece : sends) out += piece;
        EXPECT_EQ(out, "<a:E" + declarations + "><c:F>");
        soap_destroy(soap);
        soap_end(soap);
        soap_free(soap);
    }
}

}  // namespace
