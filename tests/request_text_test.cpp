// Outgoing request text is well-formed for a conforming parser (expat),
// whatever bytes the platform, a file or the host gave: valid UTF-8 goes out
// byte for byte, any other byte as the ISO-8859-1 character of its value, and
// the characters XML 1.0 cannot carry (C0 controls but tab, line feed and
// carriage return; U+FFFE, U+FFFF) as U+FFFD.
#include <expat.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "server_link/report_call.h"
#include "server_link/utf8_mender.h"
#include "soapStub.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/hb_server.h"
#include "support/sim_state.h"
#include "support/text.h"

namespace {

using qvtest::text;

#define FFFD "\xef\xbf\xbd"

void feed(qv::Utf8Mender& m, const std::string& in, bool byte_by_byte) {
    if (byte_by_byte) {
        for (char c : in) m.feed(&c, 1);
    } else {
        m.feed(in.data(), in.size());
    }
    m.finish();
}

// Counts first, then writes into a buffer of the counted length, as the
// request's sender does.
std::string mend(const std::string& in, bool byte_by_byte, size_t* mended) {
    qv::Utf8Mender counter;
    feed(counter, in, byte_by_byte);
    std::string out(counter.length(), '\0');
    qv::Utf8Mender writer(out.empty() ? nullptr : &out[0]);
    feed(writer, in, byte_by_byte);
    EXPECT_EQ(writer.length(), counter.length());
    EXPECT_EQ(writer.mended(), counter.mended());
    *mended = counter.mended();
    return out;
}

TEST(Utf8Mender, ValidTextPassesAndOtherBytesBecomeTheirLatin1Characters) {
    struct Case {
        const char* what;
        std::string in, out;
        size_t mended;
    };
    const Case cases[] = {
        {"ascii", "Lobby 3 <&>", "Lobby 3 <&>", 0},
        {"two, three and four bytes", "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80", "\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80",
         0},
        {"highest values", "\xef\xbf\xbd\xf4\x8f\xbf\xbf", "\xef\xbf\xbd\xf4\x8f\xbf\xbf", 0},
        {"lone 0xA9", "Caf\xa9!", "Caf\xc2\xa9!", 1},
        {"lone 0x80 and 0xFF", "\x80\xff", "\xc2\x80\xc3\xbf", 2},
        {"cut at the end", "a\xe6\x97", "a\xc3\xa6\xc2\x97", 2},
        {"cut by an ascii byte",
         "\xe2\x82"
         "A",
         "\xc3\xa2\xc2\x82"
         "A",
         2},
        {"cut by a new lead byte", "\xe6\xc3\xa9", "\xc3\xa6\xc3\xa9", 1},
        {"overlong", "\xc0\xaf", "\xc3\x80\xc2\xaf", 2},
        {"overlong three bytes", "\xe0\x80\xaf", "\xc3\xa0\xc2\x80\xc2\xaf", 3},
        {"surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80", 3},
        {"above U+10FFFF", "\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80", 4},
        {"overlong four bytes", "\xf0\x8f\xbf\xbf", "\xc3\xb0\xc2\x8f\xc2\xbf\xc2\xbf", 4},
        {"lowest four bytes", "\xf0\x90\x80\x80", "\xf0\x90\x80\x80", 0},
        {"never a lead", "\xf5\xbf", "\xc3\xb5\xc2\xbf", 2},
        {"leads F5 to F7 with continuations", "\xf5\x80\x80\x80\xf7\xbf\xbf\xbf",
         "\xc3\xb5\xc2\x80\xc2\x80\xc2\x80\xc3\xb7\xc2\xbf\xc2\xbf\xc2\xbf", 8},
        {"empty", "", "", 0},
        {"U+FFFE and U+FFFF", "a\xef\xbf\xbe\xef\xbf\xbf", "a" FFFD FFFD, 2},
        {"the runtime's references to controls", "&#x1;&#x8;b&#xB;&#xC;&#xE;&#x1F;", FFFD FFFD "b" FFFD FFFD FFFD FFFD,
         6},
        {"references to tab, line feed, carriage return and DEL stay", "&#x9;&#xA;&#xD;&#x7F;", "&#x9;&#xA;&#xD;&#x7F;",
         0},
        {"other references and entities stay", "&#x20;&#x123;&#1;&amp;&lt;&gt;&quot;&#x;&#x1",
         "&#x20;&#x123;&#1;&amp;&lt;&gt;&quot;&#x;&#x1", 0},
        {"a reference cut by another or by a stray byte", "&#&#x1;&#\xe9", "&#" FFFD "&#\xc3\xa9", 2},
        {"a sequence cut by a reference", "\xe6&#x2;", "\xc3\xa6" FFFD, 2},
    };
    for (const Case& c : cases) {
        for (bool byte_by_byte : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (byte_by_byte ? ", fed byte by byte" : ""));
            size_t mended = 0;
            EXPECT_EQ(mend(c.in, byte_by_byte, &mended), c.out);
            EXPECT_EQ(mended, c.mended);
        }
    }
}

// The whole text at once goes through the look at 32 and 8 bytes a time; byte
// by byte it does not. A byte that ends the plain run (every byte from 0x80,
// and "&" as the start of a reference to a control) at every place of a long
// ASCII text, after every other ASCII byte value (whose borrow or carry could
// hide it), mends the same both ways.
TEST(Utf8Mender, EveryPlaceOfAByteThatEndsThePlainRunMendsAsByteByByte) {
    size_t checked = 0;
    for (int before = 0x01; before < 0x80; ++before)
        for (size_t place = 0; place < 72; ++place)
            for (const std::string stop : {"&#x1;", "\x80", "\xc3\xa9", "\xff", "&amp;"}) {
                std::string in(80, 'a');
                if (place > 0) in[place - 1] = static_cast<char>(before);
                in.replace(place, stop.size(), stop);
                size_t whole = 0, by_byte = 0;
                const std::string expected = mend(in, true, &by_byte);
                ASSERT_EQ(mend(in, false, &whole), expected) << place << " after " << before << ": " << stop;
                ASSERT_EQ(whole, by_byte);
                ++checked;
            }
    EXPECT_EQ(checked, 127u * 72 * 5);
}

// Bytes passed as known ASCII other than "&" go out as they stand, and after a
// sequence or a reference begun they are looked at as any others.
TEST(Utf8Mender, KnownAsciiPassesAsItStandsAndEndsWhatWasBegun) {
    struct Case {
        const char* what;
        std::string before, ascii, after, out;
    };
    const Case cases[] = {
        {"alone", "", "ab%2b", "", "ab%2b"},
        {"between stray bytes", "\xe9", "ab", "\xff",
         "\xc3\xa9"
         "ab"
         "\xc3\xbf"},
        {"after a sequence begun", "\xe6\x97", "a", "",
         "\xc3\xa6\xc2\x97"
         "a"},
        {"ending a reference to a control", "x&#x1", ";y", "", "x" FFFD "y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string whole = c.before + c.ascii + c.after;
        size_t expected_mended = 0;
        EXPECT_EQ(mend(whole, true, &expected_mended), c.out);
        qv::Utf8Mender counter;
        counter.feed(c.before.data(), c.before.size());
        counter.pass_ascii(c.ascii.data(), c.ascii.size());
        counter.feed(c.after.data(), c.after.size());
        counter.finish();
        std::string out(counter.length(), '\0');
        qv::Utf8Mender writer(&out[0]);
        writer.feed(c.before.data(), c.before.size());
        writer.pass_ascii(c.ascii.data(), c.ascii.size());
        writer.feed(c.after.data(), c.after.size());
        writer.finish();
        EXPECT_EQ(out, c.out);
        EXPECT_EQ(writer.mended(), expected_mended);
    }
}

// The texts of the request body's elements as expat reads them, or the
// parser's error.
struct Parsed {
    std::string error;
    std::vector<std::pair<std::string, std::string>> fields;  // local name, text
};

Parsed parse_body(const std::string& raw) {
    Parsed parsed;
    const size_t start = raw.find("\r\n\r\n");
    if (start == std::string::npos) {
        parsed.error = "no body";
        return parsed;
    }
    const std::string body = raw.substr(start + 4);
    struct State {
        Parsed* parsed;
        std::string text;
    } state{&parsed, {}};
    XML_Parser parser = XML_ParserCreate(nullptr);
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(
        parser, [](void* data, const XML_Char*, const XML_Char**) { static_cast<State*>(data)->text.clear(); },
        [](void* data, const XML_Char* name) {
            auto* s = static_cast<State*>(data);
            const char* colon = std::strchr(name, ':');
            s->parsed->fields.emplace_back(colon ? colon + 1 : name, s->text);
            s->text.clear();
        });
    XML_SetCharacterDataHandler(parser, [](void* data, const XML_Char* s, int n) {
        static_cast<State*>(data)->text.append(s, static_cast<size_t>(n));
    });
    if (XML_Parse(parser, body.data(), static_cast<int>(body.size()), 1) == XML_STATUS_ERROR)
        parsed.error = XML_ErrorString(XML_GetErrorCode(parser));
    XML_ParserFree(parser);
    return parsed;
}

const std::string* field(const Parsed& parsed, const std::string& name) {
    for (const auto& [n, t] : parsed.fields)
        if (n == name) return &t;
    return nullptr;
}

void expect_length_of_body(const std::string& raw) {
    const size_t start = raw.find("\r\n\r\n");
    ASSERT_NE(start, std::string::npos);
    const std::string length = "\r\nContent-Length: " + std::to_string(raw.size() - start - 4) + "\r\n";
    EXPECT_NE(raw.find(length), std::string::npos) << raw.substr(0, start);
}

struct NameCase {
    const char* what;
    std::string sent;      // the platform's bytes
    std::string received;  // the text expat reads
};

const std::string kLong61(61, 'n');

const NameCase kNames[] = {
    {"valid UTF-8", "Caf\xc3\xa9-\xe6\x97\xa5", "Caf\xc3\xa9-\xe6\x97\xa5"},
    {"lone 0xA9", "Lobby \xa9 3", "Lobby \xc2\xa9 3"},
    {"cut mid-character at 63 bytes", kLong61 + "\xe6\x97", kLong61 + "\xc3\xa6\xc2\x97"},
    {"latin-1 with markup", "<Caf\xe9 & co>", "<Caf\xc3\xa9 & co>"},
    {"C0 controls",
     "a\x01"
     "b\x08\x0b\x0c\x0e\x1f"
     "c",
     "a" FFFD "b" FFFD FFFD FFFD FFFD FFFD "c"},
    {"U+FFFE and U+FFFF", "x\xef\xbf\xbe\xef\xbf\xbfy", "x" FFFD FFFD "y"},
    {"a tab", "Hall\t2", "Hall\t2"},
};

// One transfer record through the report call; the request as the server got
// it. marked: data is handed over as the library's own encoder output.
std::string send_transfer_record(const qvtest::HbServer& server, std::string name, std::string file, std::string data,
                                 bool marked = false) {
    ns1__TransferFile_USCOREInfo record;
    record.DeviceName = &name[0];
    record.TUID = text("UID");
    record.TFileName = &file[0];
    record.TFileData = &data[0];
    record.PackageOrder = 1;
    _ns1__FileTransferService request;
    request.TransferFileInfo = &record;
    _ns1__FileTransferServiceResponse response;
    qvtest::Capture capture;
    qv::Report report;
    if (marked) report.encoded_by_library(record.TFileData);
    EXPECT_TRUE(report.send(soap_call___ns1__FileTransferService, request, response, {"ok", "retry %d\n"}));
    capture.stop();
    return server.requests().back().raw;
}

// A sender's every text (device name, file name, data) through the report
// call, as one record: each arrives as expat reads it.
TEST(RequestText, EveryTextOfARecordIsWellFormed) {
    qvtest::HbServer server;
    GetInfoFunInit(text(server.address().c_str()));
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.what);
        const std::string raw = send_transfer_record(server, c.sent, "eventlog_" + c.sent + "_3.xml", "a" + c.sent);
        const Parsed parsed = parse_body(raw);
        EXPECT_EQ(parsed.error, "");
        ASSERT_NE(field(parsed, "DeviceName"), nullptr);
        EXPECT_EQ(*field(parsed, "DeviceName"), c.received);
        ASSERT_NE(field(parsed, "TFileName"), nullptr);
        EXPECT_EQ(*field(parsed, "TFileName"), "eventlog_" + c.received + "_3.xml");
        ASSERT_NE(field(parsed, "TFileData"), nullptr);
        EXPECT_EQ(*field(parsed, "TFileData"), "a" + c.received);
        expect_length_of_body(raw);
        // Valid UTF-8 goes out as it is.
        if (c.sent == c.received) {
            EXPECT_NE(raw.find(c.sent), std::string::npos);
        }
    }
}

// A request larger than the runtime's 4 KiB blocks: sequences cut by a
// block's end are still sequences, and a stray byte after them is mended.
TEST(RequestText, SequencesAcrossStoredBlocksGoOutUnchanged) {
    qvtest::HbServer server;
    GetInfoFunInit(text(server.address().c_str()));
    std::string files;
    for (int i = 0; i < 10000; ++i) files += "\xe6\x97\xa5";
    const std::string expected = files + "|\xc3\xbf|";
    files += "|\xff|";
    ns1__Player_USCOREFileList record;
    record.DeviceName = text("P1");
    record.PFLUID = text("42");
    record.UserGroup = text("group");
    record.FileList = &files[0];
    _ns1__GetPlayerFileList request;
    request.PlayerFileList = &record;
    _ns1__GetPlayerFileListResponse response;
    qvtest::Capture capture;
    qv::Report report;
    ASSERT_TRUE(report.send(soap_call___ns1__GetPlayerFileList, request, response, {"ok", "retry %d\n"}));
    capture.stop();
    const std::string raw = server.requests().back().raw;
    const Parsed parsed = parse_body(raw);
    EXPECT_EQ(parsed.error, "");
    ASSERT_NE(field(parsed, "FileList"), nullptr);
    EXPECT_EQ(*field(parsed, "FileList"), expected);
    expect_length_of_body(raw);
}

// A log piece as the uploads send it, URL-encoded over several of the
// runtime's 4 KiB blocks, in a record whose other texts need mending: the
// mender passes the encoder's bytes over, whether the library encoded them
// (marked) or a host gave them (looked at), and mends the texts around them.
TEST(RequestText, EncodedPieceGoesOutAsItStandsBesideTextsThatAreMended) {
    qvtest::HbServer server;
    GetInfoFunInit(text(server.address().c_str()));
    std::string log;
    for (int i = 0; log.size() < 8190; ++i) log += "<Event id=\"" + std::to_string(i) + "\">Caf\xc3\xa9 & co</Event>\n";
    log.resize(8190);
    std::string encoded(3 * log.size() + 1, '\0');
    URLEncode(&log[0], &encoded[0]);
    encoded.resize(std::strlen(encoded.c_str()));
    for (bool marked : {true, false}) {
        SCOPED_TRACE(marked ? "encoded by the library" : "given by a host");
        const std::string raw = send_transfer_record(server, "Lobby \xa9 3", "eventlog_\xe9_3.xml", encoded, marked);
        const Parsed parsed = parse_body(raw);
        EXPECT_EQ(parsed.error, "");
        ASSERT_NE(field(parsed, "DeviceName"), nullptr);
        EXPECT_EQ(*field(parsed, "DeviceName"), "Lobby \xc2\xa9 3");
        ASSERT_NE(field(parsed, "TFileName"), nullptr);
        EXPECT_EQ(*field(parsed, "TFileName"), "eventlog_\xc3\xa9_3.xml");
        ASSERT_NE(field(parsed, "TFileData"), nullptr);
        EXPECT_EQ(*field(parsed, "TFileData"), encoded);
        EXPECT_NE(raw.find(":TFileData>" + encoded + "</"), std::string::npos);
        expect_length_of_body(raw);
    }
}

// The platform's device name, through an exported report, on its first
// attempt and on a retry: every attempt's request is well-formed.
TEST(RequestText, DeviceNameFromThePlatformIsWellFormedOnEveryAttempt) {
    qvtest::HbServer server({"fault", "ok"});
    GetInfoFunInit(text(server.address().c_str()));
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.what);
        qvtest::set_sim_state("device_name = " + c.sent + "\n");
        server.set_replies({"fault", "ok"});
        const size_t before = server.requests().size();
        qvtest::reset_sleeps();
        qvtest::Capture capture;
        GetMonitorInfo();
        capture.stop();
        EXPECT_NE(capture.out().find("[qvagent] Send Monitor Info ok"), std::string::npos) << capture.out();
        const std::vector<qvtest::HbRequest> requests = server.requests();
        ASSERT_EQ(requests.size(), before + 2);
        EXPECT_EQ(requests[before].raw, requests[before + 1].raw);
        for (size_t i = before; i < requests.size(); ++i) {
            const Parsed parsed = parse_body(requests[i].raw);
            EXPECT_EQ(parsed.error, "");
            ASSERT_NE(field(parsed, "DeviceName"), nullptr);
            EXPECT_EQ(*field(parsed, "DeviceName"), c.received);
            expect_length_of_body(requests[i].raw);
        }
    }
}

}  // namespace
