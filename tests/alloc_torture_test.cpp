// Every operation survives any one failed allocation: it ends in its
// documented failure result, no exception leaves the library, nothing leaks
// (LeakSanitizer checks at exit in the sanitizer build), no file is left
// half-written, the event-log semaphore is given back, and the next
// untouched run works again.
#include <dirent.h>
#include <sys/sem.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/vexocom.h"
#include "qvagent.h"
#include "support/alloc_torture.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/fetch_recorder.h"
#include "support/files.h"
#include "support/hb_server.h"
#include "support/record_field.h"
#include "support/text.h"

namespace {

using qvtest::set;
using qvtest::text;

bool sent_or_retried(const std::string& out, const char* success, const char* first_retry) {
    return out.find(success) != std::string::npos || out.find(first_retry) != std::string::npos;
}

// The names in a folder, dot entries left out.
std::set<std::string> entries(const char* folder) {
    std::set<std::string> names;
    if (DIR* dir = opendir(folder)) {
        while (const dirent* e = readdir(dir))
            if (e->d_name[0] != '.') names.insert(e->d_name);
        closedir(dir);
    }
    return names;
}

bool exists(const char* path) {
    struct stat st {};
    return stat(path, &st) == 0;
}

// The event-log semaphore's value, as another process of the player sees it.
int semaphore_value() {
    const int id = semget(QV_SEM_EVENTLOG_KEY, 1, 0);
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

struct AllocTortureTest : ::testing::Test {
    qvtest::HbServer server;
    void SetUp() override {
        qvtest::reset_sleeps();
        GetInfoFunInit(text(server.address().c_str()));
    }
};

TEST_F(AllocTortureTest, ReportEndsInSuccessOrRetriesAndWorksAfterwards) {
    // A device name of UTF-8 and one that is not, whose request is mended
    // into a buffer of its own before it goes out.
    for (const char* name : {"P1", "P\xa9"}) {
        SCOPED_TRACE(name);
        long runs = qvtest::torture([&] { GetStorageInfoAndSend(text(name)); },
                                    [](long n, const qvtest::RunOutput& run) {
                                        // Either it went through, or the failed attempt printed its retry line.
                                        EXPECT_TRUE(sent_or_retried(run.out, "[qvagent] Send Storage Info ok\n",
                                                                    "GetStorageInfoAndSend() Retry: 1 \n"))
                                            << "allocation " << n << ":\n"
                                            << run.out;
                                    });
        EXPECT_GT(runs, 10);
        long untouched =
            qvtest::torture([&] { GetStorageInfoAndSend(text(name)); }, [](long, const qvtest::RunOutput&) {});
        EXPECT_GT(untouched, 10);
        auto last = server.requests();
        ASSERT_FALSE(last.empty());
        EXPECT_EQ(last.back().operation, "StorageInfoService");
        EXPECT_EQ(last.back().xml_error, "");
    }
}

TEST_F(AllocTortureTest, AllLogsSignalAlwaysHandsBackAText) {
    server.set_replies({"ok:status=INSERT"});
    std::string got;
    long runs = qvtest::torture(
        [&] {
            const char* status = SendPlayerAllLogsFlagToServer(text("P1"), 1);
            got = status ? status : "<null>";
        },
        [&](long n, const qvtest::RunOutput&) {
            // The reply's text, or "ok" for a signal that was given up.
            EXPECT_TRUE(got == "INSERT" || got == "ok") << "allocation " << n << ": " << got;
        });
    EXPECT_GT(runs, 10);
}

TEST_F(AllocTortureTest, FeedReadsAsOnOrOffNeverHalfRead) {
    ASSERT_TRUE(qvtest::write_file("/tmp/et.rss",
                                   "<?xml version=\"1.0\"?><rss><channel><title>Fire drill</title>"
                                   "<ttl>30</ttl></channel></rss>"));
    int on = -1;
    char message[256];
    char ttl[8];
    long runs = qvtest::torture(
        [&] {
            std::memset(message, 0, sizeof message);
            std::strcpy(ttl, "0");
            on = GetETStatus(message, ttl);
        },
        [&](long n, const qvtest::RunOutput&) {
            // A feed that could not be read is off; one that was read is whole.
            if (on == 1) {
                EXPECT_STREQ(message, "Fire drill") << "allocation " << n;
                EXPECT_STREQ(ttl, "30") << "allocation " << n;
            } else {
                EXPECT_EQ(on, 0) << "allocation " << n;
            }
        });
    EXPECT_GT(runs, 5);
}

TEST_F(AllocTortureTest, FileListReportGoesOutOrRetries) {
    ASSERT_EQ(system("mkdir -p /mnt/system/media/intro && touch /mnt/system/media/intro.xml "
                     "/mnt/system/media/intro/opening-sequence.mp4 /mnt/system/media/intro/background-image.jpg"),
              0);
    long runs = qvtest::torture([] { GetPlayerFileListAndSend(text("L1"), text("G")); },
                                [](long n, const qvtest::RunOutput& run) {
                                    const bool dropped =
                                        run.out.find("out of memory, file list not sent\n") != std::string::npos;
                                    EXPECT_TRUE(dropped ||
                                                sent_or_retried(run.out, "[qvagent] Send Player File List Info ok!!\n",
                                                                "GetPlayerFileListAndSend() Retry: 1 \n"))
                                        << "allocation " << n << ":\n"
                                        << run.out;
                                });
    EXPECT_GT(runs, 10);
}

TEST_F(AllocTortureTest, LogPieceGoesOutOrRetriesAndAlwaysAnswersOk) {
    std::string got;
    long runs = qvtest::torture(
        [&] {
            char data[] = "%3c%3fxml+version%3d%221.0%22%3f%3e%3cEventLog%2f%3e";
            const char* answer = SendSysLogDataToServer(text("P1"), text("eventlog_P1_3.xml"), 1, data);
            got = answer ? answer : "<null>";
        },
        [&](long n, const qvtest::RunOutput& run) {
            EXPECT_EQ(got, "ok") << "allocation " << n;
            const bool dropped =
                run.out.find("SendSysLogDataToServer: out of memory, piece 1 of eventlog_P1_3.xml not sent\n") !=
                std::string::npos;
            EXPECT_TRUE(dropped || sent_or_retried(run.out, "[qvagent] Send System Log Info eventlog_P1_3.xml ok\n",
                                                   "[qvagent] SendSysLogDataToServer() Retry: 1 \n"))
                << "allocation " << n << ":\n"
                << run.out;
        });
    EXPECT_GT(runs, 10);
}

TEST_F(AllocTortureTest, SingleFileUploadSendsTheFileOrSaysWhatItDroppedAndAlwaysEnds) {
    // The stand-ins' defaults: ring index 0, so slot 167 is sent; the memory
    // log /tmp/eventlog_mem.xml is not there and is skipped (its path is still
    // asked for). No state file: the stand-ins, unlike the platform, are C++
    // and would throw from a failed allocation of their own.
    // One piece: a run makes four calls.
    const std::string slot = "<?xml version=\"1.0\"?><EventLog><Event><T>s</T></Event></EventLog>";
    ASSERT_TRUE(qvtest::write_file("/mnt/sd/config/eventlog_167.xml", slot));
    size_t seen = 0;
    long runs = qvtest::torture(
        [&] { seen = server.requests().size(); }, [] { GetSysLogFileAndSend(text("P1")); },
        [&](long n, const qvtest::RunOutput& run) {
            SCOPED_TRACE("allocation " + std::to_string(n) + ":\n" + run.out);
            // The upload is always closed by the end signal, sent or retried.
            const size_t sent = run.out.rfind("[qvagent] Send Player All Logs Flag ok");
            const size_t retried = run.out.rfind("[qvagent] SendPlayerAllLogsFlagToServer() Retry");
            const size_t end_signal = sent == std::string::npos      ? retried
                                      : retried == std::string::npos ? sent
                                                                     : std::max(sent, retried);
            ASSERT_NE(end_signal, std::string::npos);
            EXPECT_EQ(run.out.find("[qvagent] Send", end_signal + 1), std::string::npos);
            if (run.out.find("out of memory") != std::string::npos) return;
            // Nothing dropped: this run sent the piece and closed the transfer. (A retried call may arrive twice: its
            // failed attempt can have reached the server.)
            const auto requests = server.requests();
            std::set<std::string> pieces;
            for (size_t i = seen; i < requests.size(); ++i) {
                const std::string* order = requests[i].field("PackageOrder");
                const std::string* name = requests[i].field("TFileName");
                if (order && name) pieces.insert(*name + "#" + *order);
            }
            EXPECT_EQ(pieces, (std::set<std::string>{"eventlog_P1_167.xml#0", "eventlog_P1_167.xml#1"}));
        });
    // The last run went untouched: the file arrived whole.
    EXPECT_EQ(server.received_file("eventlog_P1_167.xml"), slot);
    EXPECT_GT(runs, 10);
}

const char kEventLog[] = "/mnt/sd/config/eventlog_5.xml";
const char kUntagged[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<EventLog Count=\"3\"><Old><Event><T>1</T></Event></Old>"
    "<Event><T>2</T><M>a b</M></Event><Event><T>3</T></Event></EventLog>\n";

TEST_F(AllocTortureTest, TaggingLeavesTheOldFileOrTheNewOneAndGivesTheSemaphoreBack) {
    ASSERT_TRUE(qvtest::write_file(kEventLog, kUntagged));
    ASSERT_EQ(AddTagintoSysLogFile(text(kEventLog)), 1);
    const std::string tagged = qvtest::read_file(kEventLog);
    ASSERT_NE(tagged, kUntagged);
    int result = -1;
    long runs = qvtest::torture([] { ASSERT_TRUE(qvtest::write_file(kEventLog, kUntagged)); },
                                [&] { result = AddTagintoSysLogFile(text(kEventLog)); },
                                [&](long n, const qvtest::RunOutput&) {
                                    SCOPED_TRACE("allocation " + std::to_string(n));
                                    const std::string now = qvtest::read_file(kEventLog);
                                    // 0: not loaded, the file untouched; 1: loaded, the old file or the whole new one.
                                    if (result == 0) {
                                        EXPECT_EQ(now, kUntagged);
                                    } else {
                                        EXPECT_EQ(result, 1);
                                        EXPECT_TRUE(now == kUntagged || now == tagged) << now;
                                    }
                                    EXPECT_EQ(semaphore_value(), 1);
                                    EXPECT_EQ(entries("/mnt/sd/config"), std::set<std::string>{"eventlog_5.xml"});
                                });
    EXPECT_GT(runs, 10);
}

TEST_F(AllocTortureTest, ExportIsWholeOrNotMade) {
    ASSERT_TRUE(qvtest::write_file(kEventLog, kUntagged));
    ASSERT_EQ(AddTagintoSysLogFile(text(kEventLog)), 1);
    char path[64];
    std::strcpy(path, kEventLog);
    ASSERT_EQ(NewTempSysLogFile(path), 1);
    const std::string exported = qvtest::read_file("/tmp/Agentevent.log");
    ASSERT_NE(exported.find("<T>3</T>"), std::string::npos);
    const std::string source = qvtest::read_file(kEventLog);
    const std::set<std::string> tmp_before = entries("/tmp");
    int result = -1;
    long runs = qvtest::torture([&] { std::strcpy(path, kEventLog); }, [&] { result = NewTempSysLogFile(path); },
                                [&](long n, const qvtest::RunOutput&) {
                                    SCOPED_TRACE("allocation " + std::to_string(n));
                                    if (result == 1) {
                                        EXPECT_STREQ(path, "/tmp/Agentevent.log");
                                        EXPECT_EQ(qvtest::read_file("/tmp/Agentevent.log"), exported);
                                    } else {
                                        EXPECT_EQ(result, 0);
                                        EXPECT_STREQ(path, kEventLog);
                                        // An export that is there is a whole one.
                                        if (exists("/tmp/Agentevent.log")) {
                                            EXPECT_EQ(qvtest::read_file("/tmp/Agentevent.log"), exported);
                                        }
                                    }
                                    EXPECT_EQ(qvtest::read_file(kEventLog), source);
                                    std::set<std::string> tmp_now = entries("/tmp");
                                    tmp_now.insert("Agentevent.log");
                                    EXPECT_EQ(tmp_now, tmp_before);
                                });
    EXPECT_GT(runs, 10);
}

const char kStaging[] = "/mnt/system/upgrade/stemp";
const char kResumeFile[] = "/mnt/system/upgrade/stemp/info.txt";

RVN_Download_Schedule_Param schedule_record(const char* name) {
    RVN_Download_Schedule_Param p{};
    set(p.name, name);
    set(p.ftpAddr, "not stored");
    set(p.ftpPath, "127.0.0.1:2121/week");
    set(p.ftpUser, "player");
    set(p.ftpPwd, "s3cr et");
    p.ftpMode = 1;
    return p;
}

// The resume file goes through the shared rewrite, which makes no allocation
// of the library's own (the stream's buffer is the C library's): every run,
// armed or not, must leave one of the two files whole and nothing beside.
TEST_F(AllocTortureTest, ResumeFileIsTheOldOneOrTheNewOneWhole) {
    ASSERT_EQ(system("mkdir -p /mnt/system/upgrade/stemp"), 0);
    RVN_Download_Schedule_Param old_record = schedule_record("old"), new_record = schedule_record("new");
    ASSERT_EQ(WriteInfoFile(&new_record), 1);
    const std::string new_text = qvtest::read_file(kResumeFile);
    ASSERT_EQ(WriteInfoFile(&old_record), 1);
    const std::string old_text = qvtest::read_file(kResumeFile);
    int result = -1;
    qvtest::torture([&] { ASSERT_TRUE(qvtest::write_file(kResumeFile, old_text)); },
                    [&] { result = WriteInfoFile(&new_record); },
                    [&](long n, const qvtest::RunOutput&) {
                        SCOPED_TRACE("allocation " + std::to_string(n));
                        EXPECT_EQ(qvtest::read_file(kResumeFile), result == 1 ? new_text : old_text);
                        EXPECT_TRUE(result == 0 || result == 1) << result;
                        EXPECT_EQ(entries(kStaging), std::set<std::string>{"info.txt"});
                    });
    EXPECT_EQ(result, 1) << "the run with no failed allocation writes the new file";
}

TEST_F(AllocTortureTest, ScheduleDownloadGivesItsCountOrMinusOne) {
    ASSERT_EQ(system("mkdir -p /mnt/system/upgrade/stemp"), 0);
    qvtest::FetchRecorder recorder({qvtest::fetch_log(1)});
    RVN_Download_Schedule_Param record = schedule_record("week1");
    int result = 0;
    long runs = qvtest::torture([] { qvtest::reset_sleeps(); }, [&] { result = download_schedulefile(&record); },
                                [&](long n, const qvtest::RunOutput& run) {
                                    SCOPED_TRACE("allocation " + std::to_string(n) + ":\n" + run.out);
                                    // Fetched at once, after a failed reading of the log and
                                    // a retry, or given up with -1 and a line saying why.
                                    if (result == 1) return;
                                    EXPECT_EQ(result, -1);
                                    EXPECT_NE(run.out.find("out of memory"), std::string::npos);
                                });
    EXPECT_GT(runs, 10);
    EXPECT_EQ(download_schedulefile(&record), 1);
}

// An update package's list is whole or not given at all: a partial list
// would be applied by the host as the whole update.
TEST_F(AllocTortureTest, PackageListIsWholeOrNone) {
    const char* package = "/tmp/package.zor";
    ASSERT_TRUE(qvtest::write_file(package,
                                   "<ZADurivu><Type>SDReplace</Type><UpdateFiles><D name=\"media\">"
                                   "<File name=\"first\" action=\"Add\"/><File name=\"second\" action=\"Add\"/>"
                                   "<Folder name=\"f\"><File name=\"third\" action=\"Add\"/></Folder>"
                                   "</D></UpdateFiles></ZADurivu>"));
    std::string path = package;
    ZORFileList sentinel{"sentinel", nullptr};
    ZORFileList* list = &sentinel;
    int result = -1;
    int gave_up = 0;
    long runs = qvtest::torture([&] { list = &sentinel; }, [&] { result = GetPushAddZORFile(path.data(), &list); },
                                [&](long n, const qvtest::RunOutput& run) {
                                    SCOPED_TRACE("allocation " + std::to_string(n) + ":\n" + run.out);
                                    if (result == 1) {
                                        std::vector<std::string> names;
                                        for (const ZORFileList* e = list; e != nullptr; e = e->next)
                                            names.push_back(e->name);
                                        EXPECT_EQ(names, (std::vector<std::string>{"third", "second", "first"}));
                                        Free_ZORFileListNode(list);
                                        return;
                                    }
                                    EXPECT_EQ(result, 0);
                                    EXPECT_EQ(list, &sentinel);  // nothing stored
                                    gave_up +=
                                        qvtest::count(run.out, "Debug:GetPushAddZORFile() out of memory, gave up\n");
                                });
    EXPECT_GT(runs, 3);
    EXPECT_GE(gave_up, 3);  // each of the three nodes failed once, after the earlier ones were made
}

}  // namespace
