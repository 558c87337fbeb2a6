// Hostile files for every reader that loads one with TinyXML (the schedule
// that the program download reads, the update package list, the event log
// that tagging and export read): a file nested 100,000 levels deep, one level
// past the depth limit, or over the reader's size limit ends in that reader's
// documented "cannot be read" result, quickly and in bounded memory; at the
// limits the same reader reads it. The emergency feed has its own table, with
// guard bytes around its buffers, in hostile_feed_test.
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/files.h"
#include "support/hostile_server.h"

namespace {

namespace fs = std::filesystem;

constexpr int kMaxDepth = 64;                 // TinyXML's nesting limit (patches/tinyxml)
constexpr long kXmlFileMaxBytes = 2L << 20;   // schedule and package list (download/xml_size_cap.h)
constexpr long kEventLogMaxBytes = 4L << 20;  // exchange/event_log_files.cpp
constexpr long long kMemoryBound = 8LL << 20;
constexpr auto kReadBound = std::chrono::seconds(2);

const char kSchedule[] = "/mnt/system/upgrade/stemp/deep.she";
const char kPackage[] = "/tmp/deep.zor";
const char kEventLog[] = "/mnt/sd/config/eventlog_5.xml";
const char kExport[] = "/tmp/Agentevent.log";

std::string repeat(const std::string& piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// Peak memory growth and time of the one library call that it wraps.
struct Measure {
    long long growth = 0;
    std::chrono::steady_clock::duration elapsed{};
    template <typename Call>
    auto operator()(Call call) {
        qvtest::reset_peak();
        const long long before = qvtest::current_rss();
        const auto start = std::chrono::steady_clock::now();
        auto result = call();
        elapsed = std::chrono::steady_clock::now() - start;
        growth = qvtest::peak_rss() - before;
        return result;
    }
};

// A reader: the smallest file it reads as readable, split where elements can
// be nested or a comment padded in, and the reader itself, run on its path.
struct Reader {
    const char* name;
    const char* path;
    const char* opening;  // up to the element that the nesting goes into
    int levels;           // elements open at that point
    const char* closing;
    long max_bytes;
    // Runs the reader on the file at path, measuring its call: true when it
    // read it, false when it gave its whole "cannot be read" result; a mix
    // fails the test.
    std::function<bool(Measure&)> read;
};

bool read_schedule(Measure& measure) {
    RVN_Download_Schedule_Param source{};
    std::strcpy(source.name, "deep");
    std::strcpy(source.ftpPath, "127.0.0.1:1/content");
    qvtest::Capture capture;
    const int result = measure([&] { return download_programs(&source); });
    capture.stop();
    // The one Program of the file is refused by name, without a fetch: it shows that the root's children were read.
    const bool program_seen = capture.out().find("would leave the staging directory, passed over") != std::string::npos;
    EXPECT_EQ(program_seen, result == 1) << capture.out();
    EXPECT_TRUE(result == 1 || result == -1) << result;
    EXPECT_EQ(capture.out().find("downloading"), std::string::npos) << capture.out();
    return result == 1;
}

bool read_package(Measure& measure) {
    ZORFileList sentinel{"sentinel", nullptr};
    ZORFileList* list = &sentinel;
    std::string path = kPackage;
    const int result = measure([&] { return GetPushAddZORFile(path.data(), &list); });
    if (result == 0) {
        EXPECT_EQ(list, &sentinel);  // nothing stored
        return false;
    }
    EXPECT_EQ(result, 1);
    EXPECT_TRUE(list != nullptr && std::strcmp(list->name, "clip.mpg") == 0 && list->next == nullptr);
    if (list != &sentinel) Free_ZORFileListNode(list);
    return true;
}

bool tag_event_log(Measure& measure) {
    const std::string before = qvtest::read_file(kEventLog);
    std::string path = kEventLog;
    const int result = measure([&] { return AddTagintoSysLogFile(path.data()); });
    const std::string after = qvtest::read_file(kEventLog);
    if (result == 0) {
        EXPECT_EQ(after, before);  // not rewritten
        return false;
    }
    EXPECT_EQ(result, 1);
    EXPECT_NE(after.find("<Old>"), std::string::npos);  // the event was tagged into a batch
    return true;
}

bool export_event_log(Measure& measure) {
    unlink(kExport);
    char path[256] = {};
    std::strcpy(path, kEventLog);
    const int result = measure([&] { return NewTempSysLogFile(path); });
    if (result == 0) {
        EXPECT_STREQ(path, kEventLog);        // buffer unchanged
        EXPECT_NE(access(kExport, F_OK), 0);  // nothing written
        return false;
    }
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(path, kExport);
    EXPECT_NE(qvtest::read_file(kExport).find("<T>1</T>"), std::string::npos);
    return true;
}

const Reader kReaders[] = {
    {"schedule", kSchedule, "<?xml version=\"1.0\"?><Schedule name=\"deep\">", 1,
     "<Program name=\"..\" nFile=\"1\"/></Schedule>", kXmlFileMaxBytes, read_schedule},
    {"package list", kPackage,
     "<?xml version=\"1.0\"?><ZADurivu><Type>SDReplace</Type><UpdateFiles><Dir name=\"media\">"
     "<File name=\"clip.mpg\" action=\"Add\"/>",
     3, "</Dir></UpdateFiles></ZADurivu>", kXmlFileMaxBytes, read_package},
    {"event log, tagging", kEventLog, "<?xml version=\"1.0\"?><EventLog><Event><T>1</T></Event>", 1, "</EventLog>",
     kEventLogMaxBytes, tag_event_log},
    {"event log, export", kEventLog, "<?xml version=\"1.0\"?><EventLog><Old><Event><T>1</T></Event></Old>", 1,
     "</EventLog>", kEventLogMaxBytes, export_event_log},
};

// The reader's file with elements reaching `depth` levels in all.
std::string nested(const Reader& r, int depth) {
    const size_t extra = static_cast<size_t>(depth - r.levels);
    return r.opening + repeat("<a>", extra) + repeat("</a>", extra) + r.closing;
}

// The reader's file padded with a comment to exactly `size` bytes.
std::string padded_to(const Reader& r, long size) {
    const std::string bare = std::string(r.opening) + "<!---->" + r.closing;
    return r.opening + ("<!--" + std::string(static_cast<size_t>(size) - bare.size(), 'p') + "-->") + r.closing;
}

struct Case {
    const char* name;
    std::function<std::string(const Reader&)> file;
    bool readable;
};

const Case kCases[] = {
    {"nested 100,000 levels", [](const Reader& r) { return nested(r, 100000); }, false},
    {"nested at the depth limit", [](const Reader& r) { return nested(r, kMaxDepth); }, true},
    {"nested one level past it", [](const Reader& r) { return nested(r, kMaxDepth + 1); }, false},
    {"at the size limit", [](const Reader& r) { return padded_to(r, r.max_bytes); }, true},
    {"one byte over it", [](const Reader& r) { return padded_to(r, r.max_bytes + 1); }, false},
};

TEST(HostileFiles, TooDeepOrTooLargeCannotBeRead) {
    fs::create_directories(fs::path(kSchedule).parent_path());
    fs::create_directories(fs::path(kEventLog).parent_path());
    qvtest::reset_sleeps();
    for (const Reader& reader : kReaders) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(reader.name) + ": " + c.name);
            {
                const std::string file = c.file(reader);
                ASSERT_TRUE(qvtest::write_file(reader.path, file));
            }
            Measure measure;
            EXPECT_EQ(reader.read(measure), c.readable);
            if (!c.readable) {
                EXPECT_LT(measure.elapsed, kReadBound);
                EXPECT_LE(measure.growth, kMemoryBound) << "peak memory grew by " << measure.growth << " bytes";
            }
            unlink(reader.path);
        }
    }
    EXPECT_TRUE(qvtest::sleeps().empty());
}

}  // namespace
