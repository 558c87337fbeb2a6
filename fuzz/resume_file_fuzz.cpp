// The resume file info.txt as a damaged or hostile file may hold it:
// ReadInfoFile fills all five fields or none, each text terminated within its
// field and never cut (a value that does not fit refuses the file), leaves
// ftpAddr alone, and what it accepts writes back (WriteInfoFile) into a file
// that reads back the same.
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "player_staging.h"
#include "qvagent.h"

namespace {

const char kResume[] = "/mnt/system/upgrade/stemp/info.txt";
constexpr unsigned char kGuard = 0xA5;

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "resume_file_fuzz: %s\n", what);
        std::abort();
    }
}

struct Expected {
    std::string name, path, user, password;
    long mode = 0;
};

// The file's five lines as "N=value" (lines of at most 510 characters with
// their line feed, or a last line without one), values not empty and within
// their fields; the fifth a whole decimal int. A line without its line feed
// ends at a NUL byte only when it is the file's last.
bool expected_fields(const std::string& file, Expected* e) {
    size_t at = 0;
    for (int n = 1; n <= 5; ++n) {
        if (at >= file.size()) return false;
        const size_t feed = file.find('\n', at);
        std::string line = file.substr(at, feed == std::string::npos ? std::string::npos : feed - at);
        if (line.size() > 510) return false;
        if (line.find('\0') != std::string::npos) {
            if (feed != std::string::npos) return false;
            line = line.substr(0, line.find('\0'));
        }
        at = feed == std::string::npos ? file.size() : feed + 1;
        if (line.size() < 2 || line[0] != '0' + n || line[1] != '=') return false;
        const std::string value = line.substr(2);
        if (value.empty()) return false;
        static const size_t kFields[] = {64, 256, 64, 64};
        if (n <= 4 && value.size() >= kFields[n - 1]) return false;
        switch (n) {
            case 1: e->name = value; break;
            case 2: e->path = value; break;
            case 3: e->user = value; break;
            case 4: e->password = value; break;
            case 5: {
                size_t i = 0;
                while (i < value.size() && (value[i] == ' ' || (value[i] >= '\t' && value[i] <= '\r'))) ++i;
                if (i < value.size() && (value[i] == '+' || value[i] == '-')) ++i;
                const size_t digits = i;
                while (i < value.size() && value[i] >= '0' && value[i] <= '9') ++i;
                if (i == digits || i != value.size()) return false;
                errno = 0;
                e->mode = std::strtol(value.c_str(), nullptr, 10);
                if (errno != 0 || e->mode < INT_MIN || e->mode > INT_MAX) return false;
                break;
            }
        }
    }
    return true;
}

template <std::size_t N>
void check_field(const char (&field)[N], const std::string& value, const char* what) {
    check(std::memchr(field, '\0', N) != nullptr, what);
    check(std::string(field) == value, what);
    for (std::size_t i = value.size(); i < N; ++i) check(field[i] == '\0', what);
}

bool same(const RVN_Download_Schedule_Param& a, const RVN_Download_Schedule_Param& b) {
    return std::memcmp(a.name, b.name, sizeof a.name) == 0 &&
           std::memcmp(a.ftpPath, b.ftpPath, sizeof a.ftpPath) == 0 &&
           std::memcmp(a.ftpUser, b.ftpUser, sizeof a.ftpUser) == 0 &&
           std::memcmp(a.ftpPwd, b.ftpPwd, sizeof a.ftpPwd) == 0 && a.ftpMode == b.ftpMode;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enter_player_staging("resume_file_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string file(reinterpret_cast<const char*>(data), size);
    if (std::FILE* f = std::fopen(kResume, "wb")) {
        std::fwrite(file.data(), 1, file.size(), f);
        std::fclose(f);
    }
    static std::FILE* devnull = std::fopen("/dev/null", "w");
    std::FILE* console = stdout;
    stdout = devnull;

    RVN_Download_Schedule_Param record;
    std::memset(&record, kGuard, sizeof record);
    RVN_Download_Schedule_Param before;
    std::memcpy(&before, &record, sizeof record);
    const int result = ReadInfoFile(&record);
    Expected e;
    const bool whole = expected_fields(file, &e);
    check(result == 1 || result == -1, "result other than 1 or -1");
    check((result == 1) == whole, "accepted a damaged file or refused a whole one");
    check(std::memcmp(record.ftpAddr, before.ftpAddr, sizeof record.ftpAddr) == 0, "ftpAddr was touched");
    if (result == -1) {
        check(std::memcmp(&record, &before, sizeof record) == 0, "a refused file changed the record");
        stdout = console;
        return 0;
    }
    check_field(record.name, e.name, "name");
    check_field(record.ftpPath, e.path, "ftpPath");
    check_field(record.ftpUser, e.user, "ftpUser");
    check_field(record.ftpPwd, e.password, "ftpPwd");
    check(record.ftpMode == e.mode, "ftpMode");

    // Written back, it reads back the same, from a file for its owner only.
    check(WriteInfoFile(&record) == 1, "an accepted record was not written back");
    struct stat st {};
    check(stat(kResume, &st) == 0 && (st.st_mode & 0777) == 0600, "the resume file is not for its owner only");
    RVN_Download_Schedule_Param again;
    std::memset(&again, kGuard, sizeof again);
    check(ReadInfoFile(&again) == 1 && same(again, record), "the written record does not read back the same");
    stdout = console;
    return 0;
}
