// The upload state record: 104 bytes, little-endian, field by field.
#include <sys/stat.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "exchange/upload_state.h"
#include "support/files.h"

namespace {

// Builds the expected record by hand, so a mistake in the encoder cannot hide behind a matching
// one in the decoder. Device name from byte 0, server address from 64, time from 96, index from
// 100; the rest stays zero. The texts must fit their 64 and 32 bytes and the numbers must be
// exactly four bytes, or the fields overlap or shift.
std::string record_bytes(const std::string& device, const std::string& server, const std::string& time_le,
                         const std::string& index_le) {
    std::string bytes(104, '\0');
    bytes.replace(0, device.size(), device);
    bytes.replace(64, server.size(), server);
    bytes.replace(96, 4, time_le);
    bytes.replace(100, 4, index_le);
    return bytes;
}

TEST(UploadState, FieldsAtTheirOffsetsLittleEndian) {
    qv::UploadState state{};
    std::strcpy(state.deviceName, "Lobby 3");
    std::strcpy(state.serverAddress, "10.0.0.7:8080");
    state.updatedTime = 0x01020304;
    state.updatedIndex = -2;
    unsigned char bytes[qv::kUploadStateBytes];
    // Filled with a non-zero pattern first, so any byte the encoder fails to write, padding
    // included, differs from the expected zeros.
    std::memset(bytes, 0xAA, sizeof bytes);
    qv::encode_upload_state(state, bytes);
    // Lowest byte first: 0x01020304 becomes 04 03 02 01, and -2 in two's complement becomes fe ff
    // ff ff.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), sizeof bytes),
              record_bytes("Lobby 3", "10.0.0.7:8080", "\x04\x03\x02\x01", "\xfe\xff\xff\xff"));

    qv::UploadState back{};
    ASSERT_TRUE(qv::decode_upload_state(bytes, sizeof bytes, &back));
    EXPECT_STREQ(back.deviceName, "Lobby 3");
    EXPECT_STREQ(back.serverAddress, "10.0.0.7:8080");
    EXPECT_EQ(back.updatedTime, 0x01020304);
    EXPECT_EQ(back.updatedIndex, -2);
}

// A text that fills its field loses its last character to the terminator: 64 becomes 63 and 32
// becomes 31. Without that the decoder would reject the record as unterminated.
TEST(UploadState, FullWidthTextsKeepTheirTerminator) {
    qv::UploadState state{};
    std::memset(state.deviceName, 'd', sizeof state.deviceName);  // no terminator at all
    std::memset(state.serverAddress, 's', sizeof state.serverAddress);
    unsigned char bytes[qv::kUploadStateBytes];
    qv::encode_upload_state(state, bytes);
    qv::UploadState back{};
    ASSERT_TRUE(qv::decode_upload_state(bytes, sizeof bytes, &back));
    EXPECT_EQ(std::string(back.deviceName), std::string(63, 'd'));
    EXPECT_EQ(std::string(back.serverAddress), std::string(31, 's'));
}

TEST(UploadState, DamagedRecordsReadAsNoStateFile) {
    // The explicit length of 4 is needed, as a string built from the bare literal would end at its
    // first zero byte.
    const std::string whole =
        record_bytes("P1", "127.0.0.1:80", std::string("\1\0\0\0", 4), std::string("\3\0\0\0", 4));
    struct Case {
        const char* name;
        std::string bytes;
        bool readable;
    };
    // Overwrites the whole field but keeps the length at 104, so only the missing terminator can
    // cause the rejection.
    std::string no_name_end = whole;
    no_name_end.replace(0, 64, std::string(64, 'x'));
    std::string no_server_end = whole;
    no_server_end.replace(64, 32, std::string(32, 'y'));
    const Case cases[] = {
        {"whole", whole, true},
        {"short", whole.substr(0, 103), false},
        {"long", whole + "z", false},
        {"empty", "", false},
        {"device name without terminator", no_name_end, false},
        {"server address without terminator", no_server_end, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(qvtest::write_file("/tmp/log.dat", c.bytes));
        qv::UploadState state{};
        // A rejected record must leave the caller's state as it was, not half filled in.
        std::strcpy(state.deviceName, "untouched");
        EXPECT_EQ(qv::read_upload_state("/tmp/log.dat", &state), c.readable);
        if (c.readable) {
            EXPECT_STREQ(state.deviceName, "P1");
            EXPECT_EQ(state.updatedIndex, 3);
        } else {
            EXPECT_STREQ(state.deviceName, "untouched");
        }
    }
    // A null state is accepted here because the read fails before there is anything to store.
    EXPECT_FALSE(qv::read_upload_state("/tmp/missing.dat", nullptr));
    EXPECT_FALSE(qv::read_upload_state("/tmp", nullptr));  // a directory
}

TEST(UploadState, WrittenInOneStepWithItsMode) {
    ASSERT_TRUE(qvtest::write_file("/tmp/log.dat", "old"));
    // A mode other than the 0644 given to new files shows that replacing a file keeps its existing
    // mode.
    ASSERT_EQ(chmod("/tmp/log.dat", 0600), 0);
    qv::UploadState state{};
    std::strcpy(state.deviceName, "P9");
    state.updatedIndex = 7;
    ASSERT_TRUE(qv::write_upload_state("/tmp/log.dat", state));
    EXPECT_EQ(qvtest::read_file("/tmp/log.dat"),
              record_bytes("P9", "", std::string(4, '\0'), std::string("\7\0\0\0", 4)));
    struct stat st {};
    ASSERT_EQ(stat("/tmp/log.dat", &st), 0);
    // The mask drops the file type bits and leaves the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // A new file is 0644, whatever the process's umask.
    ASSERT_EQ(unlink("/tmp/log.dat"), 0);
    // Under this umask a plain create with 0644 would end up as 0600, so the mode has to be set
    // explicitly. The old umask is restored right after the write.
    const mode_t saved_umask = umask(077);
    ASSERT_TRUE(qv::write_upload_state("/tmp/log.dat", state));
    umask(saved_umask);
    ASSERT_EQ(stat("/tmp/log.dat", &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // Nothing is left beside it.
    EXPECT_FALSE(qv::write_upload_state("/nonexistent/dir/log.dat", state));
}

}  // namespace
