// A downloaded schedule as the program download reads it from the staging
// directory. The fetches go to the stand-in of fake_fetch.h (nothing runs,
// nothing waits): every fetch it sees must have exactly the argument list of
// its kind, every program the schedule names must be tried by its policy with
// exactly the waits of that policy, names from the file must stay inside the
// staging directory, and no password may reach the console.
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "download/record_check.h"
#include "download/remote_path.h"
#include "download/schedule_download.h"
#include "download/staging.h"
#include "fake_fetch.h"
#include "player_staging.h"
#include "qvagent.h"
#include "support/fetch_args.h"
#include "tinyxml.h"

namespace {

const char kStaging[] = "/mnt/system/upgrade/stemp/";
const char kSchedule[] = "/mnt/system/upgrade/stemp/fuzz.she";
const char kSourcePath[] = "127.0.0.1:2121/content";
const char kUser[] = "player";
// The schedule's own password: it must never be printed, whatever the file says.
const char kPassword[] = "Pw;'c4n4ry\" 7";

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "schedule_fuzz: %s\n", what);
        std::abort();
    }
}

using Args = std::vector<std::string>;

// The fetch command's arguments for a kind, its own name first.
Args expected_args(qv::FetchKind kind, const std::string& url, const std::string& user, const std::string& password,
                   int mode, int cut, const std::string& prefix) {
    Args args = {"zxwget"};
    const Args rest = qvtest::fetch_args(kind, {url, user, password, cut, prefix, mode});
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// The command line as the console shows it: the password's value left out.
std::string shown(const Args& args) {
    std::string line;
    for (const std::string& a : args) {
        if (!line.empty()) line += ' ';
        line += a.compare(0, 11, "--password=") == 0 ? "--password=" : a;
    }
    return line;
}

size_t line_length(const Args& args) {
    size_t n = 0;
    for (const std::string& a : args) n += a.size() + 1;
    return n - 1;
}

int slashes(const std::string& text, bool count_last) {
    int n = 0;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '/' && (count_last || i + 1 < text.size())) ++n;
    return n;
}

struct Program {
    bool is_virtual;
    std::string name;
    RVN_Download_VirtualProgram_Param record;
};

// Replays one fetch policy against the recorded runs from `at`: how many
// runs it must have made, and the waits it must have asked for. Returns
// whether the fetch counted as done; `count` gets the last run's file count.
struct Replay {
    const std::vector<Args>& runs;
    size_t at = 0;
    std::vector<unsigned> waits;
    std::vector<std::string> echoes;  // the command lines echoed, in order

    bool fetch(const Args& args, int runs_at_most, bool wait_after_last, bool log_clean, int* count, bool echo) {
        *count = -1;
        if (line_length(args) >= 1024) return false;  // refused before any run
        const fakefetch::Outcome outcome = fakefetch::outcome_of(args[1]);
        bool passed = false;
        for (int run = 1; run <= runs_at_most; ++run) {
            check(at < runs.size(), "a run is missing");
            check(runs[at] == args, "a run's argument list differs from its kind's");
            ++at;
            if (echo)
                echoes.push_back("[qvagent] cmd = " + shown(args) + ", " + std::to_string(shown(args).size()) + "\n");
            *count = outcome == fakefetch::Outcome::Fetched      ? fakefetch::files_of(args[1])
                     : outcome == fakefetch::Outcome::NoSuchFile ? 0
                                                                 : -1;
            // A folder fetch is clean when its log exists and holds none of the error texts.
            passed = log_clean ? outcome == fakefetch::Outcome::Fetched || outcome == fakefetch::Outcome::NoSummary
                               : *count == 1;
            if (runs_at_most == 1) passed = true;
            if (passed) break;
            if (wait_after_last || run < runs_at_most) waits.push_back(60u * static_cast<unsigned>(run));
        }
        return passed;
    }
};

int expected_ordinary(Replay& replay, const std::string& name) {
    const std::string remote = std::string(kSourcePath) + "/" + name;
    if (!qv::is_contained_path(name.c_str()) || qv::why_not_fetchable_as_written(name + ".xml") != nullptr ||
        remote.size() >= 512 || std::strlen(kStaging) + name.size() >= 512)
        return -1;
    const int level = slashes(remote, false);
    const std::string source_url = std::string("ftp://") + kSourcePath + "/";
    int count;
    if (!replay.fetch(expected_args(qv::FetchKind::ProgramXml, source_url + qvtest::url_path(name + ".xml"), kUser,
                                    kPassword, 1, level, kStaging),
                      6, false, false, &count, true))
        return -1;
    if (!replay.fetch(expected_args(qv::FetchKind::ProgramFolder, source_url + qvtest::url_path(name), kUser, kPassword,
                                    1, level + 1, kStaging + name),
                      5, true, true, &count, true))
        return -1;
    return count == -1 ? 1 : count + 1;
}

void expect_virtual(Replay& replay, const RVN_Download_VirtualProgram_Param& p) {
    const std::string path = p.ftpPath;
    // An absolute path of plain names, which the fetch command can ask for as written.
    if (path.empty() || path[0] != '/' || !qv::is_contained_path(path.c_str() + 1) ||
        qv::why_not_fetchable_as_written(path) != nullptr)
        return;
    const size_t mark = path.find(".xml");
    if (mark == std::string::npos) return;
    const std::string folder = path.substr(0, mark);
    const size_t slash = folder.rfind('/');
    if (!qv::is_safe_entry_name(folder.substr(slash == std::string::npos ? 0 : slash + 1).c_str())) return;
    const std::string server = std::string("ftp://") + p.ftpAddr;
    int count;
    replay.fetch(expected_args(qv::FetchKind::VirtualXml, server + qvtest::url_path(path), p.ftpUser, p.ftpPwd,
                               p.ftpMode, 3, kStaging),
                 1, false, false, &count, false);
    replay.fetch(expected_args(qv::FetchKind::VirtualFolder, server + qvtest::url_path(folder), p.ftpUser, p.ftpPwd,
                               p.ftpMode, slashes(folder, true) - 1, kStaging),
                 1, false, false, &count, false);
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Every name, attribute and text of the schedule as TinyXML decodes them.
void collect(const TiXmlNode* node, std::string* all) {
    for (const TiXmlNode* n = node->FirstChild(); n != nullptr; n = n->NextSibling()) {
        *all += n->Value();
        *all += '\n';
        if (const TiXmlElement* e = n->ToElement()) {
            for (const TiXmlAttribute* a = e->FirstAttribute(); a != nullptr; a = a->Next()) {
                *all += a->Name();
                *all += '\n';
                *all += a->Value();
                *all += '\n';
            }
        }
        collect(n, all);
    }
}

// A password that the console could only show by printing that password:
// letters and digits (no console text of the library is made of both), at
// least eight, and found once among all the schedule's texts (its own value).
bool telltale(const std::string& password, const std::string& schedule) {
    if (password.size() < 8) return false;
    bool letter = false, digit = false;
    for (unsigned char c : password) {
        if (!std::isalnum(c)) return false;
        letter = letter || std::isalpha(c);
        digit = digit || std::isdigit(c);
    }
    return letter && digit && occurrences(schedule, password) == 1;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enter_player_staging("schedule_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (std::FILE* f = std::fopen(kSchedule, "wb")) {
        std::fwrite(input.data(), 1, input.size(), f);
        std::fclose(f);
    }

    // What the reader hands over, read on its own first.
    std::vector<Program> programs;
    static std::FILE* devnull = std::fopen("/dev/null", "w");
    std::FILE* console = stdout;
    stdout = devnull;
    const bool readable =
        qv::read_schedule(kSchedule, {[&](const char* name) {
                                          programs.push_back({false, name, {}});
                                      },
                                      [&](const RVN_Download_VirtualProgram_Param& p) {
                                          check(qv::is_terminated(p.name) && qv::is_terminated(p.ftpAddr) &&
                                                    qv::is_terminated(p.ftpPath) && qv::is_terminated(p.ftpUser) &&
                                                    qv::is_terminated(p.ftpPwd),
                                                "a virtual program's field is not terminated");
                                          programs.push_back({true, p.name, p});
                                      }});

    RVN_Download_Schedule_Param source{};
    std::memcpy(source.name, "fuzz", 4);
    std::memcpy(source.ftpPath, kSourcePath, sizeof kSourcePath);
    std::memcpy(source.ftpUser, kUser, sizeof kUser);
    std::memcpy(source.ftpPwd, kPassword, sizeof kPassword);
    source.ftpMode = 1;
    fakefetch::reset();
    char* printed = nullptr;
    size_t printed_size = 0;
    std::FILE* capture = open_memstream(&printed, &printed_size);
    check(capture != nullptr, "no memory stream");
    stdout = capture;
    const int result = download_programs(&source);
    std::fflush(capture);
    stdout = console;
    const std::string out(printed, printed_size);
    std::fclose(capture);
    std::free(printed);

    check(result == (readable ? 1 : -1), "result other than 1 for a readable schedule, -1 otherwise");
    if (!readable) {
        check(fakefetch::runs().empty() && fakefetch::sleeps().empty(), "an unreadable schedule fetched");
        return 0;
    }

    Replay replay{fakefetch::runs()};
    std::vector<std::string> totals;
    for (const Program& p : programs) {
        if (p.is_virtual) {
            expect_virtual(replay, p.record);
            totals.push_back("nTotalCount : 0\n");
        } else {
            totals.push_back("nTotalCount : " + std::to_string(expected_ordinary(replay, p.name)) + "\n");
        }
    }
    check(replay.at == fakefetch::runs().size(), "a fetch that no program asked for");
    check(replay.waits == fakefetch::sleeps(), "the waits differ from the retry policies");

    // In order (a name may spell such a line too, but never hides a real one).
    size_t from = 0;
    for (const std::string& line : totals) {
        from = out.find(line, from);
        check(from != std::string::npos, "the programs' results differ");
        from += line.size();
    }

    check(out.find(kPassword) == std::string::npos, "the schedule's password was printed");
    from = 0;
    for (const std::string& echo : replay.echoes) {
        from = out.find(echo, from);
        check(from != std::string::npos, "a command line was not echoed as it ran, without the password");
        from += echo.size();
    }
    std::string texts;
    TiXmlDocument document;
    document.LoadFile(kSchedule);
    collect(&document, &texts);
    for (const Program& p : programs)
        if (p.is_virtual && telltale(p.record.ftpPwd, texts))
            check(out.find(p.record.ftpPwd) == std::string::npos, "a virtual program's password was printed");
    return 0;
}
