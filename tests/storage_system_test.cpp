// Storage and system reports, from the simulated platform to what the
// server received.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/hb_server.h"
#include "support/sim_state.h"
#include "support/text.h"

namespace {

using qvtest::text;

// The content never matters here, only the length, so ftruncate sets the size without writing
// data. A failed ASSERT leaves only this helper: the test that called it records the failure but
// runs on.
void make_file(const std::string& path, size_t bytes) {
    int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(bytes)), 0);
    close(fd);
}

// Each test gets its own server, and SetUp hands that server's address to the library before the
// test body runs. A test that wants another address calls GetInfoFunInit again, as the
// unreachable-server test does.
struct StorageSystemTest : ::testing::Test {
    qvtest::HbServer server;
    void SetUp() override {
        qvtest::reset_sleeps();
        GetInfoFunInit(text(server.address().c_str()));
    }
    // Returns the newest request. With none received it records a failure and returns an empty
    // request, because back() on an empty vector is undefined.
    qvtest::HbRequest last() {
        auto requests = server.requests();
        EXPECT_FALSE(requests.empty());
        return requests.empty() ? qvtest::HbRequest{} : requests.back();
    }
    // A missing field becomes "<absent>", so a comparison fails with a readable message and no
    // null pointer is dereferenced.
    std::string field(const qvtest::HbRequest& r, const char* name) {
        const std::string* value = r.field(name);
        return value ? *value : "<absent>";
    }
};

TEST_F(StorageSystemTest, ImageSizeIsTheFirstNameContainingDotImg) {
    struct Case {
        std::vector<std::pair<std::string, size_t>> files;
        int kib;
    };
    // Sizes are whole KiB, rounded down: 1023 bytes give 0 and 2047 give 1. One file counts, not
    // the sum: a.img with 4096 bytes gives 4, although b.img is there too. ".img" may stand
    // anywhere in the name, so rootfs.img.old matches.
    const Case cases[] = {
        {{{"a.img", 4096}, {"b.img", 8192}}, 4},
        {{{"rootfs.img.old", 2048}, {"zz.img", 8192}}, 2},
        {{{"core.img.bak", 1023}}, 0},
        {{{"x.img", 2047}}, 1},
        {{{"kernel.bin", 9000}, {"readme", 100}}, 0},
        {{}, 0},
    };
    for (const Case& c : cases) {
        // Images left from the previous case would otherwise be found first.
        ASSERT_EQ(system("rm -rf /mnt/system/*"), 0);
        for (const auto& [name, size] : c.files) make_file("/mnt/system/" + name, size);
        EXPECT_EQ(getLibraryFileSize(), c.kib) << (c.files.empty() ? "empty" : c.files[0].first);
    }
}

TEST_F(StorageSystemTest, DanglingFirstImageCountsAsNoImage) {
    // The link's name matches but its target does not exist. The result is 0 and not the 8 KiB of
    // b.img, so the search does not go on to the next match.
    ASSERT_EQ(symlink("/nowhere", "/mnt/system/a.img"), 0);
    make_file("/mnt/system/b.img", 8192);
    EXPECT_EQ(getLibraryFileSize(), 0);
}

TEST_F(StorageSystemTest, MissingSystemDirectoryCountsAsNoImage) {
    ASSERT_EQ(system("rm -rf /mnt/system"), 0);
    EXPECT_EQ(getLibraryFileSize(), 0);
}

TEST_F(StorageSystemTest, StorageReportSubtractsTheImageFromTheTotalOnly) {
    qvtest::set_sim_state("device_name = P1\nspace_total = 1000.0\nspace_used = 250.0\n");
    // 100 KiB of image turns the total of 1000 into 900. Free space comes from the unreduced
    // total: 1000 - 250 = 750.
    make_file("/mnt/system/app.img", 100 * 1024);
    qvtest::Capture capture;
    GetStorageInfo();
    EXPECT_EQ(capture.out(), "[qvagent] Send Storage Info ok\n");
    auto r = last();
    EXPECT_EQ(r.operation, "StorageInfoService");
    EXPECT_EQ(r.fields, (std::vector<std::pair<std::string, std::string>>{{"DeviceName", "P1"},
                                                                          {"TotalSpace", "900"},
                                                                          {"FreeSpace", "750"}}));
}

TEST_F(StorageSystemTest, NegativeDifferencesAreSentUnchanged) {
    qvtest::set_sim_state("space_total = 10.5\nspace_used = 20.25\n");
    // Nothing is clamped at zero: 10.5 - 64 = -53.5 for the total and 10.5 - 20.25 = -9.75 for the
    // free space.
    make_file("/mnt/system/big.img", 64 * 1024);
    qvtest::Capture capture;
    GetStorageInfoAndSend(text("Dev"));
    capture.stop();
    auto r = last();
    EXPECT_EQ(field(r, "DeviceName"), "Dev");
    EXPECT_EQ(field(r, "TotalSpace"), "-53.5");
    EXPECT_EQ(field(r, "FreeSpace"), "-9.75");
}

TEST_F(StorageSystemTest, SystemReportValues) {
    struct Case {
        const char* state;
        const char* server_ip;
        const char* server_port;
        const char* memory;
    };
    // Port 0 appears as 80 in the ServerIP text while the ServerPort field still says 0; a
    // negative port goes out unchanged in both. The memory values include both ends of a 32-bit
    // int.
    const Case cases[] = {
        {"server_ip = 10.0.0.5\nserver_port = 0\nmemory_usage = -1\n", "10.0.0.5:80", "0", "-1"},
        {"server_ip = 10.0.0.5\nserver_port = 8080\nmemory_usage = 2147483647\n", "10.0.0.5:8080", "8080",
         "2147483647"},
        {"server_ip = mgmt.example\nserver_port = -3\nmemory_usage = -2147483648\n", "mgmt.example:-3", "-3",
         "-2147483648"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        qvtest::set_sim_state(std::string("device_name = P\xc3\xa9\nplayer_name = Lobby\nresolution = 1920x1080\n") +
                              c.state);
        qvtest::Capture capture;
        GetSysInfo();
        EXPECT_EQ(capture.out(), "[qvagent] Send System Info ok\n");
        auto r = last();
        EXPECT_EQ(r.operation, "SystemInfoService");
        EXPECT_EQ(r.fields, (std::vector<std::pair<std::string, std::string>>{{"DeviceName", "P\xc3\xa9"},
                                                                              {"ServerIP", c.server_ip},
                                                                              {"ServerPort", c.server_port},
                                                                              {"PlayerName", "Lobby"},
                                                                              {"MemoryUsage", c.memory},
                                                                              {"DisplayRes", "1920x1080"}}));
    }
}

TEST_F(StorageSystemTest, ServerAddressWithPortHelper) {
    qvtest::set_sim_state("server_ip = 192.168.100.200\nserver_port = 65535\n");
    char dst[64];
    // The filler leaves no zero bytes after the first, so a result without its terminator would
    // fail the comparison. The empty string at the start suits a callee that appends as well as
    // one that copies.
    std::memset(dst, 'z', sizeof dst);
    dst[0] = '\0';
    EXPECT_EQ(GetServerIPwithPort(dst), 1);
    EXPECT_STREQ(dst, "192.168.100.200:65535");
}

TEST_F(StorageSystemTest, UnreachableServerGivesFiveRetryLinesAndReturns) {
    GetInfoFunInit(text("127.0.0.1:1"));
    qvtest::Capture capture;
    GetSysInfoAndSend(text("P1"));
    capture.stop();
    std::string expected;
    for (int i = 1; i <= 5; ++i) expected += "[qvagent] GetSysInfoAndSend() Retry: " + std::to_string(i) + " \n";
    EXPECT_EQ(capture.out(), expected);
    // Parentheses matter here: this is five elements of value 1, one second after each failed try,
    // whereas braces would mean the two elements 5 and 1.
    EXPECT_EQ(qvtest::sleeps(), (std::vector<unsigned>(5, 1)));
}

}  // namespace
