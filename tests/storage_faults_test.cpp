// Every file the library writes, on a full file system, a read-only one and
// a missing directory: the old file stays whole, nothing is left beside it, a
// console line says what went wrong, and the result is the documented
// failure. The fault is a small tmpfs mounted over the file's directory
// inside the test's own mount namespace (tools/sandbox.sh).
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/vexocom.h"
#include "qvagent.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/files.h"
#include "support/ftp_server.h"
#include "support/hb_server.h"
#include "support/text.h"
#include "support/wget_generation.h"

namespace {

namespace fs = std::filesystem;

enum class Fault { Full, ReadOnly, MissingDirectory };

const char* fault_name(Fault fault) {
    switch (fault) {
        case Fault::Full: return "full";
        case Fault::ReadOnly: return "read-only";
        case Fault::MissingDirectory: return "missing directory";
    }
    return "?";
}

const char kFiller[] = "zz-filler";
const char kEventLog[] = "/mnt/sd/config/eventlog_4.xml";
const char kTagged[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<EventLog><Old><Event><T>1</T></Event></Old></EventLog>\n";

// What one operation gave: its result as text, and what it printed.
struct Outcome {
    std::string result;
    std::string out;
};

// A file that the library writes, and the operation that writes it.
struct Row {
    const char* name;
    const char* directory;
    const char* file;                  // in directory
    std::string old_text;              // empty: no old file
    std::function<std::string()> run;  // the operation; its result as text
    std::string failed;                // the documented failure result
    const char* line;                  // a console line that says so; nullptr: none required
    // The file is the fetch command's own, left in place by design (the
    // result log, a fetched file it continues later): only what stands beside
    // it is checked, and the command's FTP listing is not.
    bool commands_file = false;
};

// The directory's entries.
std::set<std::string> entries(const std::string& directory) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(directory, ec)) names.insert(e.path().filename().string());
    return names;
}

// Fills the file system of directory to the last block.
void fill(const std::string& directory) {
    const int fd = open((directory + "/" + kFiller).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    // The last part-block too.
    while (write(fd, "f", 1) > 0) {
    }
    close(fd);
}

class StorageFaults : public ::testing::TestWithParam<Fault> {
protected:
    void SetUp() override {
        qvtest::reset_sleeps();
        qvtest::use_sim_programs();
        GetInfoFunInit(qvtest::text(hb.address().c_str()));
        fs::create_directories("/mnt/system/upgrade/stemp");
        fs::create_directories("/mnt/system/config");
        fs::create_directories("/mnt/sd/config");
        ASSERT_TRUE(qvtest::write_file(kEventLog, kTagged));
        ftp.put("content/week1.she", "<?xml version=\"1.0\"?>\n<Schedule name=\"week1\"/>\n");
        schedule.ftpMode = 1;
        std::snprintf(schedule.name, sizeof schedule.name, "week1");
        std::snprintf(schedule.ftpPath, sizeof schedule.ftpPath, "%s/content", ftp.address().c_str());
        std::snprintf(schedule.ftpUser, sizeof schedule.ftpUser, "%s", qvtest::kFtpUser);
        std::snprintf(schedule.ftpPwd, sizeof schedule.ftpPwd, "%s", qvtest::kFtpPassword);
    }

    // Puts the fault on row.directory (with the old file in place), runs the
    // operation, takes the fault away again.
    Outcome run(const Row& row, Fault fault) {
        const std::string directory = row.directory;
        Outcome outcome;
        // Started before the fault: /tmp itself may be the faulty directory.
        qvtest::Capture capture;
        bool mounted = false;
        if (fault == Fault::MissingDirectory) {
            fs::remove_all(directory);
        } else {
            fs::create_directories(directory);
            EXPECT_EQ(mount("qv-fault", directory.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
            mounted = true;
            if (!row.old_text.empty()) {
                EXPECT_TRUE(qvtest::write_file(directory + "/" + row.file, row.old_text));
            }
            if (fault == Fault::Full) fill(directory);
            if (fault == Fault::ReadOnly) {
                EXPECT_EQ(mount(nullptr, directory.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
                    << std::strerror(errno);
            }
        }
        const std::set<std::string> before = entries(directory);
        outcome.result = row.run();
        // Whole and alone: the old file as it was, nothing beside it.
        const std::string path = directory + "/" + row.file;
        std::set<std::string> after = entries(directory);
        if (row.commands_file) {
            after.erase(row.file);
            after.erase(".listing");
        } else if (fault == Fault::MissingDirectory || row.old_text.empty()) {
            EXPECT_FALSE(fs::exists(path)) << path;
        } else {
            EXPECT_TRUE(qvtest::read_file(path) == row.old_text) << path << " changed";
        }
        EXPECT_EQ(after, before);
        if (mounted) {
            EXPECT_EQ(umount(directory.c_str()), 0) << std::strerror(errno);
        }
        capture.stop();
        outcome.out = capture.out();
        // The failures above were written into the capture.
        if (HasFailure()) std::fputs(outcome.out.c_str(), stdout);
        return outcome;
    }

    qvtest::HbServer hb;
    qvtest::FtpServer ftp{"/mnt/ftproot"};
    RVN_Download_Schedule_Param schedule{};
};

// The event-log semaphore's value, as another process of the player sees it.
int semaphore_value() {
    const int id = semget(QV_SEM_EVENTLOG_KEY, 1, 0);
    return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

std::string untagged() {
    return "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<EventLog><Old><Event><T>1</T></Event></Old>"
           "<Event><T>2</T></Event></EventLog>\n";
}

// Whole lines of the heartbeat time log filling one block but for ten bytes:
// on a full disk, only the start of one more line would go in.
std::string full_block_of_lines() {
    std::string text;
    while (text.size() + 31 <= 4086) text += "Player Time:2026/1/1 00:00:00 \n";
    return text + std::string(4086 - text.size() - 1, '#') + "\n";
}

std::string resume_text() { return "1=old\n2=127.0.0.1:21/old\n3=player\n4=pw\n5=1\n"; }

TEST_P(StorageFaults, EveryFileKeepsItsOldContentAndTheFailureIsSaid) {
    const Fault fault = GetParam();
    const Row rows[] = {
        {"event log rewritten by tagging", "/mnt/sd/config", "eventlog_4.xml", untagged(),
         [] {
             char path[] = "/mnt/sd/config/eventlog_4.xml";
             return std::to_string(AddTagintoSysLogFile(path));
         },
         // Loaded but not rewritten: 1; a file that is not there: 0.
         fault == Fault::MissingDirectory ? "0" : "1",
         fault == Fault::MissingDirectory ? nullptr : "[qvagent] AddTagintoSysLogFile: cannot rewrite "},
        {"export of the newest batch", "/tmp", "Agentevent.log", "",
         [] {
             char path[64];
             std::snprintf(path, sizeof path, "%s", kEventLog);
             const int result = NewTempSysLogFile(path);
             EXPECT_STREQ(path, result == 1 ? "/tmp/Agentevent.log" : kEventLog);
             return std::to_string(result);
         },
         "0", "[qvagent] NewTempSysLogFile: cannot write /tmp/Agentevent.log: "},
        {"upload state", "/mnt/system/config", "log.dat", std::string(104, '\0'),
         [] {
             char device[] = "P1", all[] = "";
             const char* reply = GetAllSysLogFileAndSend(device, all);
             return std::string(reply != nullptr ? reply : "<null>");
         },
         "OK", "[qvagent] cannot write upload state /mnt/system/config/log.dat: "},
        {"resume file", "/mnt/system/upgrade/stemp", "info.txt", resume_text(),
         [this] { return std::to_string(WriteInfoFile(&schedule)); }, "0",
         "Debug:WriteInfoFile() cannot write /mnt/system/upgrade/stemp/info.txt: "},
        {"heartbeat time log", "/tmp", "HBMessage.txt", full_block_of_lines(),
         [] { return std::to_string(WriteTimeStamp(nullptr)); }, "-1", "[qvagent] WriteTimeStamp: cannot "},
    };
    for (const Row& row : rows) {
        if (fault == Fault::MissingDirectory && std::string(row.directory) == "/tmp") continue;
        SCOPED_TRACE(std::string(row.name) + ", " + fault_name(fault));
        const Outcome outcome = run(row, fault);
        EXPECT_EQ(outcome.result, row.failed) << outcome.out;
        if (row.line != nullptr) {
            EXPECT_NE(outcome.out.find(row.line), std::string::npos) << outcome.out;
        }
        EXPECT_EQ(semaphore_value(), 1);
    }
}

// The fetch command's result log on /tmp, and the staging directory that the
// fetch command writes into: the download gives up with its documented count.
TEST_P(StorageFaults, DownloadsGiveTheirFailedCount) {
    const Fault fault = GetParam();
    if (fault != Fault::MissingDirectory) {
        const Row log_row{"result log",
                          "/tmp",
                          "ftpret.txt",
                          "",
                          [this] { return std::to_string(download_schedulefile(&schedule)); },
                          "-1",
                          fault == Fault::ReadOnly ? "can't open /tmp/ftpret.txt.\n"
                                                   : "Debug:download_schedulefile() sleep 60 seconds\n",
                          true};
        SCOPED_TRACE(std::string("result log, ") + fault_name(fault));
        const Outcome outcome = run(log_row, fault);
        EXPECT_EQ(outcome.result, log_row.failed) << outcome.out;
        EXPECT_NE(outcome.out.find(log_row.line), std::string::npos) << outcome.out;
        EXPECT_EQ(qvtest::sleeps(), (std::vector<unsigned>{60, 120, 180, 240, 300}));
    }
    {
        // A missing staging directory is made by the fetch command: the download succeeds.
        qvtest::reset_sleeps();
        const std::string old_text = "<?xml version=\"1.0\"?>\n<Schedule name=\"old\"/>\n";
        const Row staging_row{"staging directory", "/mnt/system/upgrade/stemp", "week1.she",
                              fault == Fault::ReadOnly ? old_text : "",
                              [this] { return std::to_string(download_schedulefile(&schedule)); },
                              fault == Fault::ReadOnly ? "0" : "1", nullptr,
                              // On a full disk the fetch command may leave the start of the file
                              // (it continues it on its next run, "-c").
                              fault == Fault::Full};
        SCOPED_TRACE(std::string("staging directory, ") + fault_name(fault));
        const std::string directory = staging_row.directory;
        if (fault == Fault::MissingDirectory) {
            qvtest::Capture capture;
            fs::remove_all("/mnt/system/upgrade");
            EXPECT_EQ(download_schedulefile(&schedule), 1);
            capture.stop();
            EXPECT_EQ(qvtest::read_file(directory + "/week1.she"),
                      "<?xml version=\"1.0\"?>\n<Schedule name=\"week1\"/>\n");
        } else {
            const Outcome outcome = run(staging_row, fault);
            // Not fetched: the count of the last run, after all five runs; the log says why.
            EXPECT_NE(outcome.result, "1") << outcome.out;
            EXPECT_NE(outcome.out.find(fault == Fault::Full ? "No space left on device" : "Read-only file system"),
                      std::string::npos)
                << outcome.out;
            EXPECT_EQ(qvtest::sleeps(), (std::vector<unsigned>{60, 120, 180, 240, 300}));
        }
    }
}

// A program's folder in staging that Wget cannot write into: its log names
// the local file with the system's error ("P/.listing: Read-only file
// system", "No space left on device") and nothing else of the give-up
// texts; every run fails, five with their waits, then "download xml folder
// FAIL!!!" and -1. A missing folder is made by Wget: the program is fetched.
TEST_P(StorageFaults, ProgramFolderThatCannotBeWrittenFailsItsRuns) {
    const Fault fault = GetParam();
    ftp.put("content/Lunch.xml", "<Program/>");
    ftp.put("content/Lunch/clip.mpg", std::string(100000, 'c'));
    const Row row{"program folder",
                  "/mnt/system/upgrade/stemp/Lunch",
                  "clip.mpg",
                  "",
                  [this] { return std::to_string(download_oneprogram(&schedule, "Lunch")); },
                  fault == Fault::MissingDirectory ? "2" : "-1",
                  nullptr,
                  true};
    // Both generations write the same lines about a local file.
    for (qvtest::WgetGeneration wget : qvtest::kWgetGenerations) {
        SCOPED_TRACE(qvtest::name_of(wget));
        if (!qvtest::use_wget(wget)) {
            std::printf("%s\n", qvtest::why_missing(wget).c_str());
            continue;
        }
        qvtest::reset_sleeps();
        fs::remove_all("/mnt/system/upgrade/stemp");
        fs::create_directories("/mnt/system/upgrade/stemp");
        const Outcome outcome = run(row, fault);
        EXPECT_EQ(outcome.result, row.failed) << outcome.out;
        if (fault == Fault::MissingDirectory) {
            EXPECT_TRUE(qvtest::sleeps().empty());
            EXPECT_EQ(qvtest::read_file("/mnt/system/upgrade/stemp/Lunch/clip.mpg"), std::string(100000, 'c'));
            continue;
        }
        EXPECT_NE(outcome.out.find(fault == Fault::Full ? "No space left on device" : "Read-only file system"),
                  std::string::npos)
            << outcome.out;
        EXPECT_EQ(qvtest::sleeps(), (std::vector<unsigned>{60, 120, 180, 240, 300}));
        EXPECT_EQ(qvtest::count(outcome.out, "Debug:download_oneprogram(), download xml folder FAIL!!!\n"), 1);
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, StorageFaults,
                         ::testing::Values(Fault::Full, Fault::ReadOnly, Fault::MissingDirectory),
                         [](const ::testing::TestParamInfo<Fault>& param) {
                             switch (param.param) {
                                 case Fault::Full: return std::string("Full");
                                 case Fault::ReadOnly: return std::string("ReadOnly");
                                 case Fault::MissingDirectory: return std::string("MissingDirectory");
                             }
                             return std::string("Unknown");
                         });

}  // namespace
