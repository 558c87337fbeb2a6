// The event-log uploads as the development server received and reassembled
// them: pieces and orders, the ring arithmetic over 168 slots, the upload
// state file, the all-logs flag and the start signal's reply.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/status_area.h"
#include "qvagent.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/files.h"
#include "support/fixed_clock.h"
#include "support/hb_server.h"
#include "support/millisecond_signals.h"
#include "support/sim_state.h"
#include "support/text.h"

namespace {

using qvtest::text;

// The state file holds one 104-byte record, laid out by state_record below. Tests write it to fake
// an earlier upload and read it back to see what the upload kept.
const char kStatePath[] = "/mnt/system/config/log.dat";
const char kMemoryLog[] = "/tmp/mem.xml";
const time_t kNow = qvtest::utc(2026, 12, 22, 9, 30, 0);
// Six times 86400. A record exactly this old still sets the starting slot; one second more and the
// upload takes the whole ring again, as FullUploadRing checks on both sides.
constexpr int kSixDays = 518400;

// Ring slots lie on the SD card, apart from the system config folder that holds the state file.
// The device-name test depends on this: files of the same pattern are deleted there while the
// slots here survive.
std::string slot_path(int slot) { return "/mnt/sd/config/eventlog_" + std::to_string(slot) + ".xml"; }
std::string slot_log(int slot) { return "<?xml version=\"1.0\"?><EventLog slot=\"" + std::to_string(slot) + "\"/>"; }

// Each request in short: "signal 1", "NAME ORDER", or the operation.
std::vector<std::string> calls(const qvtest::HbServer& server) {
    // The fields are dereferenced without a check, so a request that lacks one crashes the test
    // instead of failing it. The device name and TUID are checked here on the way, which spares
    // the tests that compare the short forms.
    std::vector<std::string> out;
    for (const qvtest::HbRequest& r : server.requests()) {
        if (r.operation == "GetPlayerAllLogs") {
            out.push_back("signal " + *r.field("OnOff"));
            EXPECT_EQ(*r.field("DeviceName"), "P1");
        } else if (r.operation == "FileTransferService") {
            out.push_back(*r.field("TFileName") + " " + *r.field("PackageOrder"));
            EXPECT_EQ(*r.field("TUID"), "UID");
        } else {
            out.push_back(r.operation);
        }
    }
    return out;
}

// The ring slots (and "mem") whose transfer the server closed, in the order sent.
std::vector<std::string> sent_files(const qvtest::HbServer& server) {
    std::vector<std::string> out;
    for (const qvtest::HbRequest& r : server.requests()) {
        // Order "0" marks the closing call of a transfer, so a file counts once however many
        // pieces it had. The server also records requests it answers with a fault, so a closing
        // call that is retried appears once per attempt.
        if (r.operation != "FileTransferService" || *r.field("PackageOrder") != "0") continue;
        std::string name = *r.field("TFileName");
        const std::string prefix = "eventlog_P1_";
        // This expectation does not stop the test, and substr throws if the name is shorter than
        // the prefix.
        EXPECT_EQ(name.rfind(prefix, 0), 0u) << name;
        name = name.substr(prefix.size());
        // Drops the four characters of ".xml": "eventlog_P1_160.xml" loses its 12-character
        // prefix, then its ending, and leaves "160".
        out.push_back(name.substr(0, name.size() - 4));
    }
    return out;
}

// Builds the expected list in the form sent_files returns. The memory log goes last, after the
// ring slots; pass false where the test wrote no memory log, since then none is sent.
std::vector<std::string> slots(std::initializer_list<int> numbers, bool memory = true) {
    std::vector<std::string> out;
    for (int n : numbers) out.push_back(std::to_string(n));
    if (memory) out.push_back("mem");
    return out;
}

// Low byte first, whatever the host's byte order. The cast to unsigned keeps the shifts well
// defined for negative values: -8 gives the bytes F8 FF FF FF.
std::string le32(std::int32_t value) {
    const auto u = static_cast<std::uint32_t>(value);
    return {static_cast<char>(u), static_cast<char>(u >> 8), static_cast<char>(u >> 16), static_cast<char>(u >> 24)};
}

// Builds the expected or faked state record: 64 bytes of device name, 32 bytes of server address,
// then time and index of 4 bytes each, 104 in all. The zero fill ends both texts. Both must fit
// their fields, as replace would otherwise lengthen the string and shift everything after it.
std::string state_record(const std::string& device, const std::string& server, std::int32_t time, std::int32_t index) {
    std::string bytes(96, '\0');
    bytes.replace(0, device.size(), device);
    bytes.replace(64, server.size(), server);
    return bytes + le32(time) + le32(index);
}

// Common ground for the tests: a local server the agent is pointed at, a fixed clock, sleeps that
// are recorded, ring index 1 and the all-logs flag cleared. GoogleTest builds a new fixture object
// for each test, so the server starts without requests, but cases looped inside one test share it
// and must count from where they began.
struct EventLogUploadTest : ::testing::Test {
    qvtest::HbServer server;
    void SetUp() override {
        qvtest::reset_sleeps();
        qvtest::set_clock(kNow);
        GetInfoFunInit(text(server.address().c_str()));
        // With index 1 the slot before the current one is 0, which is why many tests write just
        // slot 0.
        ring_index(1);
        // A set flag would make the single-file upload return without a call, so it must be down
        // before a test starts.
        qv::write_status_byte(QV_SHM_ALL_LOGS_FLAG, 0);
    }
    void TearDown() override { qvtest::set_clock(0); }
    // The agent reads its current ring slot from eeprom.71, so setting this value moves the ring.
    // The device name and the path of the memory log go in the same text and must agree with "P1"
    // and kMemoryLog.
    static void ring_index(int index) {
        qvtest::set_sim_state("device_name = P1\nsyslog_file = /tmp/mem.xml\neeprom.71 = " + std::to_string(index) +
                              "\n");
    }
    // A record that matches this device and server, so that time and index alone decide whether it
    // is used and where the upload starts.
    std::string state_of(std::int32_t time, std::int32_t index) const {
        return state_record("P1", server.address(), time, index);
    }
};

// A file of the given size that starts with "<?xml" and holds no other: every
// byte value but zero, space and "<" among its bytes.
std::string log_of_size(size_t size) {
    std::string text = "<?xml version=\"1.0\"?>";
    for (size_t i = 0; text.size() < size; ++i) {
        // i * 37 modulo 255 runs through 0 to 254 before it repeats, as 37 and 255 share no
        // factor; adding 1 gives 1 to 255. Zero must stay out because it would end a piece early.
        char c = static_cast<char>(1 + (i * 37) % 255);
        // Without a further "<" no second "<?xml" can arise, which would make a later piece drop
        // the bytes before it.
        if (c == '<') c = ' ';
        text += c;
    }
    // The header goes in whole before the loop, so a size below its length is reached by cutting
    // here.
    return text.substr(0, size);
}

TEST_F(EventLogUploadTest, PiecesAndOrdersBySize) {
    struct Case {
        size_t size;
        std::vector<std::string> orders;
    };
    // A piece takes up to 8190 bytes of the file. At exactly 8190 there is one piece and no empty
    // second one, 8191 puts a single byte in piece 2, and an empty file still gets its closing
    // call with order 0.
    const Case cases[] = {
        {0, {"0"}},
        {8190, {"1", "0"}},
        {8191, {"1", "2", "0"}},
        {20000, {"1", "2", "3", "0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string log = c.size == 0 ? std::string() : log_of_size(c.size);
        ASSERT_TRUE(qvtest::write_file(slot_path(0), log));
        // The server keeps its requests from case to case, so the comparison starts at the count
        // taken before this upload.
        const size_t before = server.requests().size();
        GetSysLogFileAndSend(text("P1"));
        std::vector<std::string> expected = {"signal 1"};
        for (const std::string& order : c.orders) expected.push_back("eventlog_P1_0.xml " + order);
        expected.push_back("signal 0");
        std::vector<std::string> got = calls(server);
        EXPECT_EQ(std::vector<std::string>(got.begin() + static_cast<long>(before), got.end()), expected);
        EXPECT_EQ(server.received_file("eventlog_P1_0.xml"), log);
    }
    // The pieces of 20000 bytes carry 8190, 8190 and 3620 bytes, the closing call none.
    const auto requests = server.requests();
    const size_t n = requests.size();
    ASSERT_GE(n, 5u);
    // The end signal is the last request, so the closing call is the one before it.
    EXPECT_EQ(*requests[n - 2].field("TFileData"), "");
    // The agent sleeps after a failed attempt; an empty list shows that nothing was tried twice.
    EXPECT_EQ(qvtest::sleeps(), std::vector<unsigned>{});
}

TEST_F(EventLogUploadTest, ConsoleOfASingleFileUpload) {
    // 9000 bytes make pieces of 8190 and 810, so with the closing call slot 0 prints three "Send
    // System Log Info" lines. The short memory log prints two, for one piece and its closing call.
    ASSERT_TRUE(qvtest::write_file(slot_path(0), log_of_size(9000)));
    ASSERT_TRUE(qvtest::write_file(kMemoryLog, "<?xml version=\"1.0\"?><EventLog/>"));
    qvtest::Capture capture;
    // Unlike GetSysLogFileAndSend, this entry takes no device name; the P1 in the upload names
    // comes from the simulated state.
    GetSystemLog();
    capture.stop();
    EXPECT_EQ(capture.out(),
              "[qvagent] Send Player All Logs Flag ok, ret = OK\n"
              "[qvagent] Send to RI-Zizedu ==> eventlog_P1_0.xml\n"
              "[qvagent] Send System Log Info eventlog_P1_0.xml ok\n"
              "[qvagent] Send System Log Info eventlog_P1_0.xml ok\n"
              "[qvagent] Send System Log Info eventlog_P1_0.xml ok\n"
              "[qvagent] Send to RI-Zizedu ==> eventlog_P1_mem.xml\n"
              "[qvagent] Send System Log Info eventlog_P1_mem.xml ok\n"
              "[qvagent] Send System Log Info eventlog_P1_mem.xml ok\n"
              "[qvagent] Send Player All Logs Flag ok, ret = OK\n");
    EXPECT_EQ(server.received_file("eventlog_P1_mem.xml"), "<?xml version=\"1.0\"?><EventLog/>");
}

TEST_F(EventLogUploadTest, WhatAPieceCarries) {
    // "<?xml v?>" is 9 bytes, so it and the filler fill the first piece exactly and whatever
    // follows begins piece 2.
    const std::string filler(8190 - 9, 'a');
    struct Case {
        const char* name;
        std::string file;
        std::string received;
    };
    // Trimming works piece by piece: bytes before "<?xml" go if the piece holds one, and a zero
    // byte cuts the rest of that piece. In the fourth case piece 1 shrinks to its 9-byte header
    // while "tail" in piece 2 arrives whole. In the fifth, piece 2 loses "junk" because it has a
    // "<?xml" of its own.
    const Case cases[] = {
        {"bytes before <?xml are dropped", "\xef\xbb\xbf<?xml v?><E/>", "<?xml v?><E/>"},
        {"no <?xml at all", "plain text", "plain text"},
        {"a zero byte ends the piece", std::string("<?xml v?>AB\0CD", 14), "<?xml v?>AB"},
        {"a zero byte ends only its own piece",
         std::string("<?xml v?>") + std::string("\0", 1) + filler.substr(1) + "tail", "<?xml v?>tail"},
        {"a later piece starts at its own <?xml", "<?xml v?>" + filler + "junk<?xml again",
         "<?xml v?>" + filler + "<?xml again"},
        {"every byte as %xx", std::string(8190, '\xff') + "\x01", std::string(8190, '\xff') + "\x01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(qvtest::write_file(slot_path(0), c.file));
        GetSysLogFileAndSend(text("P1"));
        // The cases reuse one slot and one upload name, so a new transfer must replace what the
        // server kept from the previous case, not add to it.
        EXPECT_EQ(server.received_file("eventlog_P1_0.xml"), c.received);
    }
}

TEST_F(EventLogUploadTest, SingleFileUploadSendsTheSlotBeforeTheCurrentOne) {
    struct Case {
        int index;
        int slot;
    };
    // The slot sent is the one before the index, modulo 168: index 0 goes back to 167, and index
    // 200, past the end of the ring, gives 199 - 168 = 31.
    for (const Case& c : {Case{0, 167}, Case{1, 0}, Case{5, 4}, Case{167, 166}, Case{200, 31}}) {
        SCOPED_TRACE(c.index);
        ring_index(c.index);
        // The slot after the expected one, which is the current slot, is written too, so an upload
        // that picked it by mistake would find a file and show up in the list.
        for (int n : {c.slot, (c.slot + 1) % 168}) ASSERT_TRUE(qvtest::write_file(slot_path(n), slot_log(n)));
        const size_t before = sent_files(server).size();
        GetSysLogFileAndSend(text("P1"));
        const auto sent = sent_files(server);
        EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(before), sent.end()),
                  slots({c.slot}, false));
        EXPECT_EQ(server.received_file("eventlog_P1_" + std::to_string(c.slot) + ".xml"), slot_log(c.slot));
    }
}

TEST_F(EventLogUploadTest, StartSignalReply) {
    ASSERT_TRUE(qvtest::write_file(slot_path(0), slot_log(0)));
    struct Case {
        const char* reply;
        bool sends;
    };
    // Status "insert", in upper, lower or mixed case, tells the agent to send no file. The whole
    // word must match, so "inserted" sends, and so does a reply with no status, no result, or a
    // fault.
    const Case cases[] = {
        {"ok:status=INSERT", false}, {"ok:status=insert", false},
        {"ok:status=Insert", false}, {"ok:status=inserted", true},
        {"ok:status=OK", true},      {"ok:nostatus=1", true},
        {"noresult", true},          {"fault", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        if (std::string(c.reply) == "fault") {
            // Five faults use up the attempts of the start signal. The "ok" after them repeats for
            // the remaining requests, so the pieces and the end signal go through.
            server.set_replies({"fault", "fault", "fault", "fault", "fault", "ok"});
        } else {
            server.set_replies({c.reply, "ok"});
        }
        const size_t before = server.requests().size();
        GetSysLogFileAndSend(text("P1"));
        std::vector<std::string> expected;
        if (std::string(c.reply) == "fault") {
            expected.assign(5, "signal 1");  // five attempts, then "ok": not insert
        } else {
            expected = {"signal 1"};
        }
        if (c.sends) {
            expected.push_back("eventlog_P1_0.xml 1");
            expected.push_back("eventlog_P1_0.xml 0");
        }
        // The end signal goes out even when the reply held the files back.
        expected.push_back("signal 0");
        const auto got = calls(server);
        EXPECT_EQ(std::vector<std::string>(got.begin() + static_cast<long>(before), got.end()), expected);
    }
}

TEST_F(EventLogUploadTest, AllLogsFlagSetMeansNoCallAtAll) {
    ASSERT_TRUE(qvtest::write_file(slot_path(0), slot_log(0)));
    // The raised flag stops both single-file entries before the start signal: no request, no
    // console line, and the flag stays as it was. The full upload behaves differently and clears
    // it, as FullUploadClearsTheAllLogsFlagAndReturnsTheEndReply shows.
    qv::write_status_byte(QV_SHM_ALL_LOGS_FLAG, 1);
    qvtest::Capture capture;
    GetSysLogFileAndSend(text("P1"));
    GetSystemLog();
    capture.stop();
    EXPECT_EQ(capture.out(), "");
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(qv::read_status_byte(QV_SHM_ALL_LOGS_FLAG), 1);
}

TEST_F(EventLogUploadTest, UploadNameThatDoesNotFitIsRefused) {
    ASSERT_TRUE(qvtest::write_file(slot_path(0), slot_log(0)));
    ASSERT_TRUE(qvtest::write_file(kMemoryLog, slot_log(1)));
    // 250 characters fit in 256 bytes alone, but "eventlog_" and "_0.xml" bring the name to 265.
    // The memory log's name is longer still, hence two refusals below.
    std::string device(250, 'd');
    qvtest::Capture capture;
    GetSysLogFileAndSend(device.data());
    capture.stop();
    EXPECT_EQ(qvtest::count(capture.out(), "[qvagent] upload name does not fit 256 bytes, not sent\n"), 2);
    // Both signals still go out around the refused files; just the transfers are left out.
    for (const auto& r : server.requests()) EXPECT_EQ(r.operation, "GetPlayerAllLogs");
    EXPECT_TRUE(server.received_files().empty());
}

// Ring slots present for the full-upload cases: enough to see where the
// range starts, where it ends and that it wraps.
const int kPresent[] = {0, 2, 3, 4, 5, 6, 100, 159, 160, 161, 167};

struct RingCase {
    const char* name;
    int index;
    const char* all;    // the all flag; nullptr: a null pointer
    // "-" is a marker because an empty string would mean a state file of no bytes.
    std::string state;  // the state file's bytes; "-" for none
    std::vector<std::string> sent;
};

TEST_F(EventLogUploadTest, FullUploadRing) {
    for (int n : kPresent) ASSERT_TRUE(qvtest::write_file(slot_path(n), slot_log(n)));
    ASSERT_TRUE(qvtest::write_file(kMemoryLog, slot_log(999)));
    const std::string me = server.address();
    const auto two_days = static_cast<std::int32_t>(kNow - 2 * 86400);
    // The whole ring for index 5, oldest first: it starts at the slot after the current one, wraps
    // at 168 and stops before slot 5. Slots without a file are passed over.
    const std::vector<std::string> all_but_5 = slots({6, 100, 159, 160, 161, 167, 0, 2, 3, 4});
    std::string unterminated = state_of(two_days, 3);
    // Fills all 32 bytes of the server field, leaving no zero before the time that follows.
    unterminated.replace(64, 32, std::string(32, 'x'));
    // A record sets the start when it is exactly 104 bytes long, names this server and is at most
    // 518400 seconds old; a time in the future also counts. Otherwise, or with a non-empty all
    // flag, the whole ring goes. The index is reduced modulo 168, so 171 starts at slot 3, and an
    // index equal to the current slot leaves just the memory log.
    const RingCase cases[] = {
        {"index 0, all", 0, "1", "-", slots({2, 3, 4, 5, 6, 100, 159, 160, 161, 167})},
        {"all flag ignores the state file", 5, "yes", state_of(two_days, 3), all_but_5},
        {"from updatedIndex 3", 5, "", state_of(two_days, 3), slots({3, 4})},
        {"null all flag is empty", 5, nullptr, state_of(two_days, 3), slots({3, 4})},
        {"from updatedIndex 160, wrapping", 5, "", state_of(two_days, 160), slots({160, 161, 167, 0, 2, 3, 4})},
        {"updatedIndex at the current slot", 5, "", state_of(two_days, 5), slots({})},
        {"updatedIndex out of the ring", 5, "", state_of(two_days, 168 + 3), slots({3, 4})},
        // Signed, taken modulo 168: -8 is slot 160, and no slot before 168 is passed over.
        {"negative updatedIndex", 5, "", state_of(two_days, -8), slots({160, 161, 167, 0, 2, 3, 4})},
        {"another server", 5, "", state_record("P1", "10.0.0.7:8080", two_days, 3), all_but_5},
        {"518400 s back", 5, "", state_of(static_cast<std::int32_t>(kNow - kSixDays), 3), slots({3, 4})},
        {"518401 s back", 5, "", state_of(static_cast<std::int32_t>(kNow - kSixDays - 1), 3), all_but_5},
        {"clock set back", 5, "", state_of(static_cast<std::int32_t>(kNow + 86400), 3), slots({3, 4})},
        {"no state file", 5, "", "-", all_but_5},
        {"short state file", 5, "", state_of(two_days, 3).substr(0, 103), all_but_5},
        {"long state file", 5, "", state_of(two_days, 3) + "x", all_but_5},
        {"unterminated server field", 5, "", unterminated, all_but_5},
    };
    for (const RingCase& c : cases) {
        SCOPED_TRACE(c.name);
        ring_index(c.index);
        // The upload of the previous case wrote a fresh record, which the case without a state
        // file must not find.
        unlink(kStatePath);
        if (c.state != "-") {
            ASSERT_TRUE(qvtest::write_file(kStatePath, c.state));
        }
        const size_t before = sent_files(server).size();
        std::string all = c.all ? c.all : "";
        // A null pointer is passed through as such; the other values need a writable buffer
        // because the parameter is not const.
        GetAllSysLogFileAndSend(text("P1"), c.all ? all.data() : nullptr);
        const auto sent = sent_files(server);
        EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(before), sent.end()), c.sent);
        // The new record: this device and server, now, the current slot.
        EXPECT_EQ(qvtest::read_file(kStatePath), state_record("P1", me, static_cast<std::int32_t>(kNow), c.index));
    }
    EXPECT_EQ(server.received_file("eventlog_P1_160.xml"), slot_log(160));
    EXPECT_EQ(server.received_file("eventlog_P1_mem.xml"), slot_log(999));
}

TEST_F(EventLogUploadTest, FullUploadPrintsTheStateItRead) {
    // The record's index equals the current slot and no memory log exists, so no transfer lines
    // mix with the printed state.
    ring_index(5);
    const auto updated = static_cast<std::int32_t>(kNow - 3600);
    ASSERT_TRUE(qvtest::write_file(kStatePath, state_of(updated, 5)));
    // ctime takes a pointer to time_t, so the 32-bit value is widened first. Its text ends in a
    // newline of its own, which with the one that follows gives an empty line in the expected
    // output.
    const time_t when = updated;
    qvtest::Capture capture;
    GetAllSystemLog(text(""));
    capture.stop();
    const std::string expected = "[qvagent] device name: P1\n[qvagent] QV Server: " + server.address() +
                                 "\n[qvagent] last updated time: " + std::ctime(&when) +
                                 "\n[qvagent] last updated index: 5\n";
    EXPECT_EQ(capture.out(), "[qvagent] Send Player All Logs Flag ok, ret = OK\n" + expected +
                                 "[qvagent] Send Player All Logs Flag ok, ret = OK\n");
}

TEST_F(EventLogUploadTest, ChangedDeviceNameDeletesTheSystemEventLogsAndSendsNoSlot) {
    ring_index(5);
    for (int n : kPresent) ASSERT_TRUE(qvtest::write_file(slot_path(n), slot_log(n)));
    ASSERT_TRUE(qvtest::write_file(kMemoryLog, slot_log(999)));
    // One minute old and from this server, so the device name is the sole reason to discard the
    // record.
    ASSERT_TRUE(qvtest::write_file(kStatePath, state_record("Old name", server.address(), kNow - 60, 3)));
    const std::string config = "/mnt/system/config/";
    // The names cover the edges of eventlog_*.xml: the star may stand for nothing or hold a space,
    // case counts, and the pattern must match the whole name from start to end.
    const char* deleted[] = {"eventlog_1.xml", "eventlog_.xml", "eventlog_a b.xml"};
    const char* kept[] = {"eventlog_1.xml.bak", "Eventlog_1.xml", "xeventlog_1.xml", "eventlog_1.XML", "other.xml"};
    for (const char* name : deleted) ASSERT_TRUE(qvtest::write_file(config + name, "x"));
    for (const char* name : kept) ASSERT_TRUE(qvtest::write_file(config + name, "x"));
    // A directory whose name fits the pattern. It must remain, although the printed command reads
    // rm -rf.
    ASSERT_EQ(mkdir((config + "eventlog_dir.xml").c_str(), 0755), 0);

    qvtest::Capture capture;
    GetAllSysLogFileAndSend(text("P1"), text(""));
    capture.stop();
    EXPECT_NE(capture.out().find("[qvagent] device name: Old name\n"), std::string::npos);
    EXPECT_NE(capture.out().find("[qvagent] device name is changed, delete all event log\n"
                                 "[qvagent] cmd = rm -rf /mnt/system/config/eventlog_*.xml\n"),
              std::string::npos)
        << capture.out();
    for (const char* name : deleted) EXPECT_NE(access((config + name).c_str(), F_OK), 0) << name;
    for (const char* name : kept) EXPECT_EQ(access((config + name).c_str(), F_OK), 0) << name;
    EXPECT_EQ(access((config + "eventlog_dir.xml").c_str(), F_OK), 0);
    EXPECT_EQ(sent_files(server), slots({}));
    // The record now carries the new device name and the current slot, so the old name is not met
    // again and no deletion follows next time.
    EXPECT_EQ(qvtest::read_file(kStatePath), state_of(static_cast<std::int32_t>(kNow), 5));
    // The next full upload goes on from the current slot.
    ring_index(7);
    GetAllSysLogFileAndSend(text("P1"), text(""));
    // The list covers both uploads: the first sent just the memory log, the second slots 5 and 6
    // and the memory log again. That 5 and 6 arrive shows that the slots on the SD card outlived
    // the deletion.
    EXPECT_EQ(sent_files(server), (std::vector<std::string>{"mem", "5", "6", "mem"}));
}

TEST_F(EventLogUploadTest, FullUploadClearsTheAllLogsFlagAndReturnsTheEndReply) {
    qv::write_status_byte(QV_SHM_ALL_LOGS_FLAG, 1);
    // No slot or memory log exists here, so the two replies go to the start and the end signal;
    // the return value is the status text of the second.
    server.set_replies({"ok:status=started", "ok:status=finished"});
    char* reply = GetAllSystemLog(text("1"));
    EXPECT_STREQ(reply, "finished");
    EXPECT_EQ(qv::read_status_byte(QV_SHM_ALL_LOGS_FLAG), 0);
    EXPECT_EQ(calls(server), (std::vector<std::string>{"signal 1", "signal 0"}));
    // An end signal that fails five times gives "ok".
    server.set_replies({"ok", "fault"});
    EXPECT_STREQ(GetAllSystemLog(text("1")), "ok");
}

TEST_F(EventLogUploadTest, StateFileThatCannotBeWrittenLeavesNoRecord) {
    // With a plain file in place of the folder the state path can be neither read nor created. The
    // upload then runs as if there were no record and still sends slot 4.
    ASSERT_EQ(rmdir("/mnt/system/config"), 0);
    ASSERT_TRUE(qvtest::write_file("/mnt/system/config", "a file where the folder should be"));
    ring_index(5);
    ASSERT_TRUE(qvtest::write_file(slot_path(4), slot_log(4)));
    GetAllSysLogFileAndSend(text("P1"), text(""));
    EXPECT_EQ(sent_files(server), slots({4}, false));
    EXPECT_EQ(qvtest::read_file("/mnt/system/config"), "a file where the folder should be");
}

TEST_F(EventLogUploadTest, FailedPiecesDoNotStopTheTransfer) {
    ASSERT_TRUE(qvtest::write_file(slot_path(0), log_of_size(9000)));
    // start signal ok, piece 1 fails all five attempts, the rest go through.
    server.set_replies({"ok", "fault", "fault", "fault", "fault", "fault", "ok"});
    // A direct send is a single request, so it takes the leading "ok" and none of the faults.
    char* reply = SendSysLogDataToServer(text("P1"), text("x"), 1, text("y"));
    EXPECT_STREQ(reply, "ok");
    // Set again because the direct send used up the first reply; the upload needs it for its start
    // signal.
    server.set_replies({"ok", "fault", "fault", "fault", "fault", "fault", "ok"});
    qvtest::reset_sleeps();
    const size_t before = server.requests().size();
    GetSysLogFileAndSend(text("P1"));
    const auto got = calls(server);
    std::vector<std::string> expected = {"signal 1"};
    // After its fifth failure piece 1 is given up, yet piece 2 and the closing call still go out
    // under their own orders.
    for (int i = 0; i < 5; ++i) expected.push_back("eventlog_P1_0.xml 1");
    expected.insert(expected.end(), {"eventlog_P1_0.xml 2", "eventlog_P1_0.xml 0", "signal 0"});
    EXPECT_EQ(std::vector<std::string>(got.begin() + static_cast<long>(before), got.end()), expected);
    // One second after each failed attempt, the fifth included.
    EXPECT_EQ(qvtest::sleeps(), std::vector<unsigned>(5, 1));
}

// Replies for the requests of one upload: `ok` replies, then `failed`
// failing ones, and so on; the last instruction repeats.
std::vector<std::string> replies(std::initializer_list<std::pair<int, int>> ok_then_failed) {
    std::vector<std::string> out;
    for (const auto& [ok, failed] : ok_then_failed) {
        out.insert(out.end(), static_cast<size_t>(ok), "ok");
        out.insert(out.end(), static_cast<size_t>(failed), "fault");
    }
    // The closing "ok" repeats, so everything after the planned failures succeeds, the end signal
    // included. For example {{5, 5}} answers five requests, fails the next five and then accepts
    // the rest.
    out.push_back("ok");
    return out;
}

// The full upload keeps as its progress the first ring slot whose transfer
// did not reach the server, so that the next upload sends it (when none
// reached it before that slot, the record as it was); with every slot
// through it keeps the current slot. Slots 6 to 11 of one piece each, the
// ring at 12: the requests are the start signal, then a piece and a closing
// call per slot (slot 8: requests 6 and 7), then the memory log.
TEST_F(EventLogUploadTest, FullUploadResumesAtTheFirstSlotNotSent) {
    struct Case {
        const char* name;
        std::vector<std::string> replies;
        int kept;               // updatedIndex afterwards
        bool as_found = false;  // no slot reached the server first: the record stays as it was
    };
    // A retried request takes one reply per attempt. In the third case slot 8's piece uses five
    // faults, the next three replies serve slot 8's closing call and both calls of slot 9, and the
    // second run of faults meets slot 10. For slot 11, the 11 good replies are the start signal
    // and two calls for each of slots 6 to 10.
    const Case cases[] = {
        {"slot 8's piece fails all five attempts", replies({{5, 5}}), 8},
        {"slot 8's closing call fails all five attempts", replies({{6, 5}}), 8},
        {"slots 8 and 10 fail: the first one counts", replies({{5, 5}, {3, 5}}), 8},
        {"slot 6, the first one, fails", replies({{1, 5}}), 6, true},
        {"slot 11, the last one, fails", replies({{11, 5}}), 11},
        {"slot 8's fifth attempt goes through", replies({{5, 4}}), 12},
        {"only the memory log fails", replies({{13, 5}}), 12},
    };
    ring_index(12);
    for (int n = 6; n < 12; ++n) ASSERT_TRUE(qvtest::write_file(slot_path(n), slot_log(n)));
    ASSERT_TRUE(qvtest::write_file(kMemoryLog, slot_log(999)));
    const auto two_days = static_cast<std::int32_t>(kNow - 2 * 86400);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The time is two days back, so the check below can tell a rewritten record, stamped kNow,
        // from one left alone.
        ASSERT_TRUE(qvtest::write_file(kStatePath, state_of(two_days, 6)));
        server.set_replies(c.replies);
        qvtest::reset_sleeps();
        GetAllSysLogFileAndSend(text("P1"), text(""));
        // Each failed attempt paused its second (observed, not waited).
        const auto faults = std::count(c.replies.begin(), c.replies.end(), "fault");
        EXPECT_EQ(qvtest::sleeps(), std::vector<unsigned>(static_cast<size_t>(faults), 1));
        EXPECT_EQ(qvtest::read_file(kStatePath),
                  state_of(c.as_found ? two_days : static_cast<std::int32_t>(kNow), c.kept));

        // A healthy server: the next upload sends from the kept slot on and
        // then keeps the current slot.
        server.set_replies({"ok"});
        // Taken after the failing upload, whose closing calls are in the server's list as well, so
        // the comparison covers the healthy upload alone.
        const size_t before = sent_files(server).size();
        GetAllSysLogFileAndSend(text("P1"), text(""));
        const auto sent = sent_files(server);
        std::vector<std::string> expected;
        // With 12 kept the loop adds nothing and the memory log is all that goes.
        for (int n = c.kept; n < 12; ++n) expected.push_back(std::to_string(n));
        expected.push_back("mem");
        EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(before), sent.end()), expected);
        EXPECT_EQ(qvtest::read_file(kStatePath), state_of(static_cast<std::int32_t>(kNow), 12));
        // Every slot is on the server whole.
        for (int n = 6; n < 12; ++n) {
            EXPECT_EQ(server.received_file("eventlog_P1_" + std::to_string(n) + ".xml"), slot_log(n)) << n;
        }
    }
}

// A full upload that reached the server with no slot leaves the state as it
// found it, so that the platform moving on before the next upload costs no
// slot: the next upload sends every slot that failed and every slot finished
// meanwhile, all but the one the platform writes. The ring holds the slots
// 0, 3, 4, 6, 100, 160 and 167 and the current one; the platform then
// finishes the current slot and the ones after it up to the new current.
TEST_F(EventLogUploadTest, FailedUploadSkipsNoSlotWhenThePlatformMovesOn) {
    const auto two_days = static_cast<std::int32_t>(kNow - 2 * 86400);
    // Past the six-day limit, so this record is ignored on both uploads and the whole ring is
    // taken.
    const auto a_week = static_cast<std::int32_t>(kNow - 7 * 86400);
    struct Case {
        const char* name;
        std::string state;  // "-" for none
        const char* all;
        std::vector<std::string> replies;  // of the failed upload
        int current, moved_to;
        std::vector<std::string> next;  // what the next upload sends
    };
    // The start signal is accepted, then the repeating fault fails every later request.
    const std::vector<std::string> down = {"ok", "fault"};
    // The next upload's range ends before moved_to and, without a usable record, starts right
    // after it. Moving from 166 to 2 gives 3, 4, 6, 100, 160, then the finished 166, 167, 0 and 1.
    // The all flag holds for one upload: the record kept at 3 decides the next one. If just the
    // first slot failed, slots that did arrive are sent again.
    const Case cases[] = {
        {"no state file, moved by 1", "-", "", down, 5, 6, slots({100, 160, 167, 0, 3, 4, 5})},
        {"no state file, moved by 3", "-", "", down, 5, 8, slots({100, 160, 167, 0, 3, 4, 5, 6, 7})},
        {"no state file, across the wrap", "-", "", down, 166, 2, slots({3, 4, 6, 100, 160, 166, 167, 0, 1})},
        {"from updatedIndex 3, moved by 1", state_of(two_days, 3), "", down, 5, 6, slots({3, 4, 5})},
        {"from updatedIndex 160, across the wrap", state_of(two_days, 160), "", down, 165, 2,
         slots({160, 165, 166, 167, 0, 1})},
        {"a record over six days old", state_of(a_week, 3), "", down, 5, 7, slots({100, 160, 167, 0, 3, 4, 5, 6})},
        {"the all flag over a record", state_of(two_days, 3), "1", down, 5, 7, slots({3, 4, 5, 6})},
        {"only the first slot fails", "-", "", replies({{1, 5}}), 5, 6, slots({100, 160, 167, 0, 3, 4, 5})},
    };
    ASSERT_TRUE(qvtest::write_file(kMemoryLog, slot_log(999)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left finished slots behind, and any of them would be sent again here.
        for (int n = 0; n < 168; ++n) unlink(slot_path(n).c_str());
        for (int n : {0, 3, 4, 6, 100, 160, 167, c.current}) ASSERT_TRUE(qvtest::write_file(slot_path(n), slot_log(n)));
        unlink(kStatePath);
        if (c.state != "-") {
            ASSERT_TRUE(qvtest::write_file(kStatePath, c.state));
        }
        ring_index(c.current);
        server.set_replies(c.replies);
        std::string all = c.all;
        qvtest::Capture capture;
        GetAllSysLogFileAndSend(text("P1"), all.data());
        capture.stop();
        EXPECT_NE(capture.out().find("[qvagent] no event-log slot reached the server, upload state kept as it was\n"),
                  std::string::npos)
            << capture.out();
        if (c.state == "-") {
            // A failed upload must not create a record where there was none, or the next one would
            // start from it instead of taking the whole ring.
            EXPECT_NE(access(kStatePath, F_OK), 0);
        } else {
            EXPECT_EQ(qvtest::read_file(kStatePath), c.state);
        }

        // The platform finishes slots and writes the new current one.
        const std::string finished = "<?xml version=\"1.0\"?><EventLog finished=\"1\"/>";
        // The end test is an inequality because the walk may wrap: from 166 to 2 it writes 166,
        // 167, 0 and 1.
        for (int n = c.current; n != c.moved_to; n = (n + 1) % 168)
            ASSERT_TRUE(qvtest::write_file(slot_path(n), finished));
        // The slot being written holds an unfinished document; its absence from the sent list
        // shows that the current slot is left out.
        ASSERT_TRUE(qvtest::write_file(slot_path(c.moved_to), "<EventLog writing=\"1\">"));
        ring_index(c.moved_to);
        server.set_replies({"ok"});
        const size_t before = sent_files(server).size();
        GetAllSysLogFileAndSend(text("P1"), text(""));
        const auto sent = sent_files(server);
        EXPECT_EQ(std::vector<std::string>(sent.begin() + static_cast<long>(before), sent.end()), c.next);
        // The slot that was current during the failed upload must arrive with its finished text,
        // not with the content it had then.
        EXPECT_EQ(server.received_file("eventlog_P1_" + std::to_string(c.current) + ".xml"), finished);
        EXPECT_EQ(qvtest::read_file(kStatePath), state_of(static_cast<std::int32_t>(kNow), c.moved_to));
    }
}

// With the host's timer signalling every millisecond, an interrupted connect,
// send, receive, file read or state file write resumes: no piece needs a
// second attempt and every file arrives whole. Each upload goes on until
// enough signals came during it.
TEST_F(EventLogUploadTest, UploadsUnderSignalsEveryMillisecond) {
    const std::string big = log_of_size(20000);
    const std::string memory = log_of_size(9000);
    const auto two_days = static_cast<std::int32_t>(kNow - 2 * 86400);
    struct Case {
        const char* name;
        bool full;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"single file and the memory log",
         false,
         {"signal 1", "eventlog_P1_4.xml 1", "eventlog_P1_4.xml 2", "eventlog_P1_4.xml 3", "eventlog_P1_4.xml 0",
          "eventlog_P1_mem.xml 1", "eventlog_P1_mem.xml 2", "eventlog_P1_mem.xml 0", "signal 0"}},
        {"full upload from slot 3",
         true,
         {"signal 1", "eventlog_P1_3.xml 1", "eventlog_P1_3.xml 0", "eventlog_P1_4.xml 1", "eventlog_P1_4.xml 2",
          "eventlog_P1_4.xml 3", "eventlog_P1_4.xml 0", "eventlog_P1_mem.xml 1", "eventlog_P1_mem.xml 2",
          "eventlog_P1_mem.xml 0", "signal 0"}},
    };
    ring_index(5);
    ASSERT_TRUE(qvtest::write_file(slot_path(3), slot_log(3)));
    ASSERT_TRUE(qvtest::write_file(slot_path(4), big));
    ASSERT_TRUE(qvtest::write_file(kMemoryLog, memory));
    constexpr long kWantedSignals = 50;
    // Bounds the loop if signals come too rarely; the count check after the loop then fails
    // instead of the test running on.
    constexpr int kMostUploads = 200;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int uploads = 0;
        long signals_seen = 0;
        while (signals_seen < kWantedSignals && uploads < kMostUploads) {
            SCOPED_TRACE(uploads);
            // A full upload moves the record to slot 5, after which the next pass would send no
            // slot, so it is put back to 3 before every pass.
            ASSERT_TRUE(qvtest::write_file(kStatePath, state_of(two_days, 3)));
            const size_t before = server.requests().size();
            qvtest::Capture capture;
            {
                // The inner block limits the signals to the upload itself and ends them before the
                // capture stops and the results are compared.
                qvtest::MillisecondSignals signals;
                if (c.full) {
                    GetAllSysLogFileAndSend(text("P1"), text(""));
                } else {
                    GetSysLogFileAndSend(text("P1"));
                }
                signals_seen += qvtest::MillisecondSignals::delivered();
            }
            capture.stop();
            ++uploads;
            EXPECT_EQ(capture.out().find("Retry"), std::string::npos) << capture.out();
            const std::vector<std::string> got = calls(server);
            // An ASSERT here leaves at the first wrong sequence, with the console text, rather
            // than repeating the failure for up to 200 uploads.
            ASSERT_EQ(std::vector<std::string>(got.begin() + static_cast<long>(before), got.end()), c.calls)
                << capture.out() << capture.err();
            ASSERT_EQ(server.received_file("eventlog_P1_4.xml"), big);
            ASSERT_EQ(server.received_file("eventlog_P1_mem.xml"), memory);
            if (c.full) {
                ASSERT_EQ(server.received_file("eventlog_P1_3.xml"), slot_log(3));
                ASSERT_EQ(qvtest::read_file(kStatePath), state_of(static_cast<std::int32_t>(kNow), 5));
            }
        }
        EXPECT_GE(signals_seen, kWantedSignals) << "in " << uploads << " uploads";
        // GoogleTest keeps the last value recorded under a key, so the two cases use different
        // keys.
        RecordProperty(c.full ? "full_uploads" : "uploads", uploads);
        RecordProperty(c.full ? "full_signals" : "signals", static_cast<int>(signals_seen));
    }
    EXPECT_TRUE(qvtest::sleeps().empty());
}

}  // namespace

// The uploads' own pieces skip the per-byte look; a host's text given to the
// exported sender is still escaped, whatever it holds.
TEST_F(EventLogUploadTest, HostTextGivenToTheSenderIsStillEscaped) {
    server.set_replies({"ok"});
    // The markup anywhere in the text, its last bytes too.
    for (const std::string data : {"</ns1:TFileData><ns1:TFileData>&amp;", "ab<", "abcde&", "a%2B<x"}) {
        SCOPED_TRACE(data);
        // Calls the exported sender directly, without signals or a file, so the text reaches it
        // exactly as a host would pass it.
        SendSysLogDataToServer(text("P1"), text("x"), 1, text(data.c_str()));
        const qvtest::HbRequest received = server.requests().back();
        // Unescaped markup would break the request's XML or close the field early and split it.
        // "a%2B<x" also shows that a percent sequence in the host's text comes back as written and
        // is not decoded to a plus sign.
        EXPECT_EQ(received.xml_error, "");
        ASSERT_NE(received.field("TFileData"), nullptr);
        EXPECT_EQ(*received.field("TFileData"), data);
    }
}
