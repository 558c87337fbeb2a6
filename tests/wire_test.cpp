// What goes on the wire: every heartbeat operation's request, byte for byte.
#include <cctype>
#include <cmath>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "server_link/report_call.h"
#include "soapStub.h"
#include "support/capture.h"
#include "support/files.h"
#include "support/golden.h"
#include "support/hb_server.h"
#include "support/text.h"

namespace {

// Sends heartbeat records through the client stubs to a local test server and checks the bytes
// that arrive. A test fills a record, SEND wraps it in a lambda that makes the call through
// qv::Report, and request_of runs the lambda and returns the raw request. That text is compared
// with a golden file or searched for fragments, while other tests read the parsed fields of the
// server's last request. The server address must be handed to GetInfoFunInit before anything is
// sent. The lambdas capture by reference, so records and their text buffers must outlive the send.
const qv::ReportLines kLines{"[test] ok", "[test] Retry: %d \n"};

using qvtest::text;

// Sends one record through the operation's first-binding stub.
#define SEND(op, child, record)                                               \
    [&]() {                                                                   \
        _ns1__##op request;                                                   \
        request.child = &(record);                                            \
        _ns1__##op##Response response;                                        \
        qv::Report report;                                                    \
        return report.send(soap_call___ns1__##op, request, response, kLines); \
    }

// The operations of the service definition, in its order: the first word of
// each line of server_link/heartbeat_operations.txt that starts with a letter.
std::vector<std::string> listed_operations() {
    std::istringstream list(qvtest::read_file(std::string(QV_SOURCE_DIR) + "/server_link/heartbeat_operations.txt"));
    std::vector<std::string> operations;
    // A line counts only if its first character is a letter, so blank lines, indented lines and
    // lines opening with a symbol are skipped. The name ends at the first space or tab; without
    // one, find_first_of gives npos and substr takes the whole line. The cast to unsigned char is
    // needed because isalpha is undefined for negative values.
    for (std::string line; std::getline(list, line);)
        if (!line.empty() && std::isalpha(static_cast<unsigned char>(line[0])))
            operations.push_back(line.substr(0, line.find_first_of(" \t")));
    return operations;
}

// The file name is the operation's name plus ".http", the same name the golden comparison passes
// for that operation, so the two must change together.
std::string golden_request_path(const std::string& operation) {
    return std::string(QV_SOURCE_DIR) + "/tests/golden/" + operation + ".http";
}

// Holds a server of its own for each test, since the test framework builds a new fixture every
// time; the recorded requests therefore start out empty. SetUp points the agent at that server
// before the test body runs.
struct WireTest : ::testing::Test {
    qvtest::HbServer server;
    void SetUp() override { GetInfoFunInit(text(server.address().c_str())); }

    // The raw bytes of the one request that send() produced.
    std::string request_of(const std::function<bool()>& send) {
        // Counting first lets one test send several requests: each call checks that exactly one
        // was added, whatever came before.
        size_t before = server.requests().size();
        qvtest::Capture capture;
        bool ok = send();
        capture.stop();
        // The expectation does not end the test, so the request count below is still checked after
        // a failed send; the captured error text is shown only in that case.
        EXPECT_TRUE(ok) << capture.err();
        auto requests = server.requests();
        EXPECT_EQ(requests.size(), before + 1);
        // back() on an empty vector is undefined, so a send that never reached the server yields
        // an empty string, and the count expectation above has already marked the test as failed.
        return requests.empty() ? std::string() : requests.back().raw;
    }
};

TEST_F(WireTest, EveryOperationMatchesItsGoldenRequest) {
    ns1__Storage_USCOREInfo storage;
    storage.DeviceName = text("P1");
    // 512.25 and 0.5 are exact in binary, so the golden text does not depend on rounding; rounding
    // has its own test further down.
    storage.TotalSpace = 512.25f;
    storage.FreeSpace = 0.5f;
    ns1__System_USCOREInfo system;
    system.DeviceName = text("P1");
    system.ServerIP = text("10.0.0.5:80");
    system.ServerPort = 0;
    system.PlayerName = text("Lobby");
    // This is 2 to the power 32, one more than an unsigned 32-bit integer can hold, so a field
    // narrowed to 32 bits would change the golden request.
    system.MemoryUsage = 4294967296LL;
    system.DisplayRes = text("1920x1080");
    ns1__Time_USCOREInfo time;
    time.DeviceName = text("P1");
    time.NTPOnOff = 1;
    time.NTPServer = text("pool.ntp.test");
    time.TimeZone = -300;
    time.DSTOnOff = 0;
    time.nowDateTime = text("2009/3/7 9:5:3");
    ns1__Timer_USCOREInfo timer;
    timer.DeviceName = text("P1");
    timer.DailyOnTime = text("8:30");
    timer.DailyOffTime = text("22:0");
    timer.DailyOnEnable = 1;
    timer.DailyOffEnable = 0;
    timer.MonitorOnTime = text("7:45");
    timer.MonitorOffTime = text("23:15");
    timer.MonitorOnEnable = 0;
    timer.MonitorOffEnable = 1;
    ns1__Monitor_USCOREInfo monitor;
    monitor.DeviceName = text("P1");
    monitor.OnOff = 1;
    ns1__UpgradeFirmwareStatus upgrade;
    upgrade.DeviceName = text("P1");
    upgrade.SysVersion = text("3.1.0");
    upgrade.KernelVersion = text("V2.6");
    upgrade.LoaderVersion = text("V1.12");
    // A negative value, so that the sign is part of the golden request as well.
    upgrade.Status = -1;
    ns1__Firmware_USCOREInfo firmware;
    firmware.DeviceName = text("P1");
    firmware.SysVersion = text("3.1.0");
    firmware.KernelVersion = text("V2.6");
    firmware.LoaderVersion = text("V1.12");
    ns1__LAN_USCOREInfo lan;
    lan.DeviceName = text("P1");
    lan.MAC = text("00:11:22:33:44:55");
    lan.DHCPEnable = 1;
    lan.DHCPServer = text("");
    lan.IPAddr = text("10.0.0.9");
    lan.Mask = text("255.255.255.0");
    lan.Gateway = text("10.0.0.1");
    lan.DNSServer = text("10.0.0.2");
    lan.LANType = text("Ethernet");
    ns1__Emergency_USCOREInfo emergency;
    emergency.DeviceName = text("P1");
    emergency.EmergencyTextOnOff = 1;
    // The ampersand and angle brackets are markup characters in XML, so this text pins how they
    // are escaped.
    emergency.EmergencyText = text("Evacuate now & <go>");
    emergency.EmergencyTextTTL = 30;
    ns1__PlayerPlay_USCOREInfo play;
    play.DeviceName = text("P1");
    play.PlayerPlayStartStop = 1;
    ns1__TransferFile_USCOREInfo schedule;
    schedule.DeviceName = text("P1");
    schedule.TUID = text("UID");
    schedule.TFileName = text("default.she");
    schedule.TFileData = text("%3C%3Fxml");
    schedule.PackageOrder = 1;
    ns1__SchPub_USCOREInfo published;
    published.DeviceName = text("P1");
    published.Status = text("Completed");
    ns1__UpdateStatus update;
    update.DeviceName = text("P1");
    update.Status = 1;
    ns1__TransferFile_USCOREInfo closing;
    closing.DeviceName = text("P1");
    closing.TUID = text("UID");
    closing.TFileName = text("eventlog_P1_3.xml");
    closing.TFileData = text("");
    closing.PackageOrder = 0;
    ns1__Player_USCOREDesc desc;
    // Two-byte and three-byte UTF-8 sequences pin how text outside ASCII goes out.
    desc.DeviceName = text("Caf\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac");
    desc.Company = text("ACME");
    desc.Location = text("Hall \xc3\x9f");
    desc.Desc = text("");
    ns1__Player_USCOREFileList files;
    files.DeviceName = text("P1");
    files.PFLUID = text("42");
    files.UserGroup = text("group");
    files.FileList = text("a.jpg|b.mpg|");
    ns1__Player_USCOREGetAllLogs all_logs;
    all_logs.DeviceName = text("P1");
    all_logs.OnOff = 1;

    // The Host header names any port other than 80, so the golden comparison has to be told which
    // port this server has.
    const std::string port = std::to_string(server.port());
    // Building the table sends nothing; each lambda runs only when the loop below calls it. The
    // first member serves both as the golden file's base name and as the operation name checked
    // against the list, so it must match the spelling in heartbeat_operations.txt.
    const std::pair<const char*, std::function<bool()>> cases[] = {
        {"StorageInfoService", SEND(StorageInfoService, StorageInfo, storage)},
        {"SystemInfoService", SEND(SystemInfoService, SystemInfo, system)},
        {"TimeInfoService", SEND(TimeInfoService, TimeInfo, time)},
        {"MonitorInfoService", SEND(MonitorInfoService, MonitorInfo, monitor)},
        {"UpgradeFirmwareStatusService", SEND(UpgradeFirmwareStatusService, Status, upgrade)},
        {"FirmwareInfoService", SEND(FirmwareInfoService, FirmwareInfo, firmware)},
        {"TimerInfoService", SEND(TimerInfoService, TimerInfo, timer)},
        {"LANInfoService", SEND(LANInfoService, LANInfo, lan)},
        {"EmergencyService", SEND(EmergencyService, EmergencyInfo, emergency)},
        {"PlayerPlayService", SEND(PlayerPlayService, PlayerPlayInfo, play)},
        {"ScheduleFileService", SEND(ScheduleFileService, TransferFileInfo, schedule)},
        {"SchedulePublished", SEND(SchedulePublished, SchPubInfo, published)},
        {"UpdateStatusInfoService", SEND(UpdateStatusInfoService, Status, update)},
        {"FileTransferService", SEND(FileTransferService, TransferFileInfo, closing)},
        {"GetPlayerDescService", SEND(GetPlayerDescService, PlayerDesc, desc)},
        {"GetPlayerFileList", SEND(GetPlayerFileList, PlayerFileList, files)},
        {"GetPlayerAllLogs", SEND(GetPlayerAllLogs, PlayerGetAllLogs, all_logs)},
    };
    // Collects the names that were really run, so the check after the loop compares the list with
    // what was sent, not with a second handwritten list.
    std::set<std::string> with_case;
    for (const auto& [operation, send] : cases) {
        SCOPED_TRACE(operation);
        qvtest::expect_golden(std::string(operation) + ".http", request_of(send), port);
        with_case.insert(operation);
    }
    // A new operation of the service definition needs its case above.
    for (const std::string& operation : listed_operations())
        EXPECT_EQ(with_case.count(operation), 1u) << operation << " has no wire case";
}

// ... and its golden request, before any update run writes one.
TEST(WireOperations, EveryListedOperationHasAGoldenRequest) {
    const std::vector<std::string> operations = listed_operations();
    // Without this bound an unreadable or empty list would make the loop below pass without
    // checking anything. Seventeen is the number of cases in the table above.
    EXPECT_GE(operations.size(), 17u);  // the list was read
    for (const std::string& operation : operations)
        EXPECT_FALSE(qvtest::read_file(golden_request_path(operation)).empty())
            << operation << " has no golden request";
}

// A log piece holding every byte value but the terminator, URL-encoded as the
// upload encodes it: the encoded text goes out exactly as it stands.
TEST_F(WireTest, PieceOfEveryByteValueMatchesItsGoldenRequest) {
    char source[256];
    // The byte value c lands at index c - 1, so 1 is stored at 0 and 255 at 254, which leaves
    // index 255 for the terminator.
    for (int c = 1; c < 256; ++c) source[c - 1] = static_cast<char>(c);
    source[255] = '\0';
    // Sized for the worst case of three characters per byte plus the terminator, 766 in all. It
    // must start out zeroed, because URLEncode appends to the text the destination already holds.
    char encoded[3 * 255 + 1] = {};
    URLEncode(source, encoded);
    ns1__TransferFile_USCOREInfo piece;
    piece.DeviceName = text("P1");
    piece.TUID = text("UID");
    piece.TFileName = text("eventlog_P1_3.xml");
    piece.TFileData = encoded;
    piece.PackageOrder = 1;
    // The name differs from the operation's own golden file, so this request and the closing piece
    // sent in the table test are kept apart.
    qvtest::expect_golden("FileTransferServicePieceOfEveryByte.http",
                          request_of(SEND(FileTransferService, TransferFileInfo, piece)),
                          std::to_string(server.port()));
}

// A piece is written as it stands only when it holds nothing but what the
// URL encoder writes; markup from the host is still escaped.
TEST_F(WireTest, PieceDataArrivesAsSentWhateverItHolds) {
    // The first text holds only characters the encoder writes. The others each hold something it
    // does not: markup, then blanks, an ampersand and a two-byte letter, then a tab.
    const char* const pieces[] = {
        "a+b%3cc-_.",
        "</ns1:TFileData><ns1:TFileData>&amp;",
        "100% > 99 & caf\xc3\xa9",
        "%3C\t%3E",
    };
    for (const char* data : pieces) {
        SCOPED_TRACE(data);
        ns1__TransferFile_USCOREInfo piece;
        piece.DeviceName = text("P1");
        piece.TUID = text("UID");
        piece.TFileName = text("x");
        piece.TFileData = text(data);
        piece.PackageOrder = 2;
        // The raw bytes are not needed here, but request_of still checks that the send succeeded
        // and that one request arrived.
        request_of(SEND(FileTransferService, TransferFileInfo, piece));
        const qvtest::HbRequest received = server.requests().back();
        // A stray tag or a bare ampersand in the data would upset the parse, so the document is
        // checked before its fields.
        EXPECT_EQ(received.xml_error, "");
        const std::string* field = received.field("TFileData");
        ASSERT_NE(field, nullptr);
        // The comparison is with the field after parsing, so escaping on the wire is allowed as
        // long as the receiver gets the original text back.
        EXPECT_EQ(*field, data);
        const std::string* order = received.field("PackageOrder");
        ASSERT_NE(order, nullptr);
        EXPECT_EQ(*order, "2");
    }
}

TEST_F(WireTest, SecondBindingSendsTheSameBytesAsTheFirst) {
    ns1__Player_USCOREGetAllLogs record;
    record.DeviceName = text("P1");
    record.OnOff = 0;
    std::string first = request_of(SEND(GetPlayerAllLogs, PlayerGetAllLogs, record));
    // SEND names the first-binding stub, so the call through the second binding is written out by
    // hand with the same record.
    std::string second = request_of([&]() {
        _ns1__GetPlayerAllLogs request;
        request.PlayerGetAllLogs = &record;
        _ns1__GetPlayerAllLogsResponse response;
        qv::Report report;
        return report.send(soap_call___ns2__GetPlayerAllLogs, request, response, kLines);
    });
    // Two empty strings would also be equal, so this makes sure that the comparison below has a
    // request to work on.
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(first, second);
}

TEST_F(WireTest, NullTextSendsNoElementAndEmptyTextAnEmptyOne) {
    ns1__TransferFile_USCOREInfo record;
    record.DeviceName = text("");
    record.TUID = nullptr;
    record.TFileName = text("x");
    record.TFileData = nullptr;
    record.PackageOrder = 0;
    std::string raw = request_of(SEND(FileTransferService, TransferFileInfo, record));
    // DeviceName is empty and becomes a self-closed element. TUID and TFileData are null and
    // vanish, so TFileName follows DeviceName directly and PackageOrder follows TFileName. The
    // zero in PackageOrder is still written, because a number has no null state.
    EXPECT_NE(raw.find("<ns1:TransferFileInfo><ns1:DeviceName/><ns1:TFileName>x</ns1:TFileName>"
                       "<ns1:PackageOrder>0</ns1:PackageOrder></ns1:TransferFileInfo>"),
              std::string::npos)
        << raw;
    EXPECT_EQ(raw.find("TUID"), std::string::npos);
    EXPECT_EQ(raw.find("TFileData"), std::string::npos);
    // A null must not be sent as an element marked nil either.
    EXPECT_EQ(raw.find("xsi:nil"), std::string::npos);
}

TEST_F(WireTest, NullRecordLeavesOutTheChildElement) {
    // SEND takes the address of a record and so cannot express a null child; the request is built
    // by hand.
    std::string raw = request_of([&]() {
        _ns1__MonitorInfoService request;
        request.MonitorInfo = nullptr;
        _ns1__MonitorInfoServiceResponse response;
        qv::Report report;
        return report.send(soap_call___ns1__MonitorInfoService, request, response, kLines);
    });
    // The operation's element stays, with separate opening and closing tags, unlike the
    // self-closed form of an empty text.
    EXPECT_NE(raw.find("<SOAP-ENV:Body><ns1:MonitorInfoService></ns1:MonitorInfoService></SOAP-ENV:Body>"),
              std::string::npos)
        << raw;
}

TEST_F(WireTest, FloatsUseNineSignificantDigitsAndTheSpecialNames) {
    struct Case {
        float value;
        const char* wire;
    };
    // Nine significant digits are enough to restore any float exactly, which is why 0.1f shows its
    // rounding as 0.100000001. 16777217 is 2 to the power 24 plus one, which a float cannot hold,
    // so it is already 16777216 before it is written. Trailing zeros are dropped, as in "900", and
    // the exponent uses a capital E.
    const Case cases[] = {
        {0.1f, "0.100000001"},
        {900.0f, "900"},
        {-3.5f, "-3.5"},
        {16777217.0f, "16777216"},
        {1e-7f, "1.00000001E-07"},
        {std::numeric_limits<float>::quiet_NaN(), "NaN"},
        {std::numeric_limits<float>::infinity(), "INF"},
        {-std::numeric_limits<float>::infinity(), "-INF"},
    };
    for (const Case& c : cases) {
        ns1__Storage_USCOREInfo record;
        record.DeviceName = text("P1");
        record.TotalSpace = c.value;
        record.FreeSpace = 0.0f;
        request_of(SEND(StorageInfoService, StorageInfo, record));
        const qvtest::HbRequest received = server.requests().back();
        const std::string* total = received.field("TotalSpace");
        ASSERT_NE(total, nullptr);
        // The comparison is made on text because NaN never equals itself as a number.
        EXPECT_EQ(*total, c.wire) << "value " << c.value;
    }
}

TEST_F(WireTest, SameBufferInTwoFieldsIsWrittenTwiceWithoutReferences) {
    char shared[] = "same";
    ns1__Player_USCOREFileList record;
    record.DeviceName = text("P1");
    // Both fields point at one buffer, which a SOAP serializer that tracks shared pointers could
    // write once and refer to by href; the receiver must find the full text in both places.
    record.PFLUID = shared;
    record.UserGroup = shared;
    record.FileList = text("");
    std::string raw = request_of(SEND(GetPlayerFileList, PlayerFileList, record));
    EXPECT_NE(raw.find("<ns1:PFLUID>same</ns1:PFLUID><ns1:UserGroup>same</ns1:UserGroup>"), std::string::npos) << raw;
    EXPECT_EQ(raw.find("href"), std::string::npos);
}

// The request is stored whole before it goes out: a text many times the
// size of the runtime's buffer still arrives whole, with a true length.
TEST_F(WireTest, LargeTextsGoOutWholeWithTheirLength) {
    // A log piece of 8190 bytes that all need encoding, and a file list of
    // a thousand names of the longest size a list entry holds.
    std::string piece;
    // 8190 times three characters makes a text of 24570 characters.
    for (int i = 0; i < 8190; ++i) piece += "%3C";
    std::string files;
    // The number runs from 1000 to 1999 and so always has four digits: 123 + 4 gives a name of 127
    // characters, 128 with the separator, and 128000 for the whole list. The changing letter and
    // number make a lost or repeated stretch visible in the comparison.
    for (int i = 0; i < 1000; ++i) files += std::string(123, 'a' + i % 26) + std::to_string(1000 + i) + "|";
    ns1__TransferFile_USCOREInfo transfer;
    transfer.DeviceName = text("P1");
    transfer.TUID = text("UID");
    transfer.TFileName = text("eventlog_P1_3.xml");
    // The record keeps a pointer into the string, so the string must not be changed or destroyed
    // before the send.
    transfer.TFileData = piece.data();
    transfer.PackageOrder = 1;
    ns1__Player_USCOREFileList list;
    list.DeviceName = text("P1");
    list.PFLUID = text("42");
    list.UserGroup = text("group");
    list.FileList = files.data();
    const struct {
        const char* field;
        // A reference is enough, since both strings live until the end of the test and the table
        // does not copy these large texts.
        const std::string& sent;
        std::function<bool()> send;
    } cases[] = {
        {"TFileData", piece, SEND(FileTransferService, TransferFileInfo, transfer)},
        {"FileList", files, SEND(GetPlayerFileList, PlayerFileList, list)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        const std::string raw = request_of(c.send);
        const qvtest::HbRequest received = server.requests().back();
        EXPECT_EQ(received.xml_error, "");
        const std::string* field = received.field(c.field);
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(*field, c.sent);
        // The first blank line ends the headers. Its position plus the four characters of
        // "\r\n\r\n" is where the body starts, so with the blank line at 200 the body begins at
        // 204 and its length is the total size less 204.
        const size_t body = raw.find("\r\n\r\n");
        ASSERT_NE(body, std::string::npos);
        const std::string* length = received.header("Content-Length");
        ASSERT_NE(length, nullptr);
        EXPECT_EQ(*length, std::to_string(raw.size() - body - 4));
    }
}

// The Host header names the port only when it is not 80; the sandbox's own
// loopback lets a test server take port 80.
TEST(WireHost, PortEightyIsLeftOutOfTheHostHeader) {
    // A plain test without the fixture, because the fixture's server is built without a chosen
    // port and this case depends on port 80.
    qvtest::HbServer server({"ok"}, 80);
    // The address carries no port, so the request reaches the server only if 80 is used by
    // default.
    GetInfoFunInit(text("127.0.0.1"));
    ns1__Monitor_USCOREInfo record;
    record.DeviceName = text("P1");
    record.OnOff = 0;
    qvtest::Capture capture;
    // The final parentheses run the lambda at once, while the record is still in scope.
    ASSERT_TRUE(SEND(MonitorInfoService, MonitorInfo, record)());
    capture.stop();
    auto requests = server.requests();
    // This must stop the test on a mismatch, because the next line reads requests[0].
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_NE(requests[0].raw.find("\r\nHost: 127.0.0.1\r\n"), std::string::npos) << requests[0].raw;
}

}  // namespace
