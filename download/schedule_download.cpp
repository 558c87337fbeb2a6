// Schedule and program download: the schedule file, then every program it
// names, ordinary ones from the schedule's own source, virtual ones from the
// server the schedule names for them.
#include "download/schedule_download.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "download/fetch_runner.h"
#include "download/record_check.h"
#include "download/remote_path.h"
#include "download/staging.h"
#include "download/xml_size_cap.h"
#include "platform/system_root.h"
#include "platform/xml_file.h"
#include "tinyxml.h"

namespace qv {
namespace {

// Fetches a schedule into the staging directory, then walks its entries and fetches each program
// that passes the checks as an XML file plus a folder of the same name. Control runs from the
// schedule record through the staged ".she" file to a visitor, which sends entries without a
// server address to the ordinary path and the others to the virtual one. The schedule must be
// staged first, since the walk reads it from disk and does not fetch it. Both paths build their
// arguments here and leave retries and success tests to run_fetch, one fetch after another, as all
// share one result log.
const char kXmlMark[] = ".xml";

// Copies an attribute into its field only when it fits whole.
template <std::size_t N>
bool fits(const char* value, const char* attribute, const char* program) {
    // N is the whole field, terminator included: a 64-byte field takes 63 characters and refuses
    // 64. An absent attribute counts as fitting, so the caller has to test for null before it
    // copies.
    if (value == nullptr || std::strlen(value) < N) return true;
    std::printf("Debug:download_programs() refused: program %s: %s longer than %zu characters, passed over\n", program,
                attribute, N - 1);
    return false;
}

template <std::size_t N>
void copy_field(char (&field)[N], const char* value) {
    // Clearing the whole field first supplies the terminator and wipes the tail of a longer value
    // left by an earlier entry.
    std::memset(field, 0, N);
    std::memcpy(field, value, std::strlen(value));  // checked by fits()
}

// Needs name and ftpAddr to be present, which read_schedule has tested; only the other three texts
// may be null. Every length is checked before the first write, so a refused entry leaves the
// record as it was.
bool fill_virtual(const TiXmlElement& element, RVN_Download_VirtualProgram_Param& record) {
    const char* name = element.Attribute("name");
    const char* address = element.Attribute("ftpAddr");
    const char* path = element.Attribute("ftpPath");
    const char* user = element.Attribute("ftpUser");
    const char* password = element.Attribute("ftpPwd");
    if (!fits<sizeof record.name>(name, "name", name) || !fits<sizeof record.ftpAddr>(address, "ftpAddr", name) ||
        !fits<sizeof record.ftpPath>(path, "ftpPath", name) || !fits<sizeof record.ftpUser>(user, "ftpUser", name) ||
        !fits<sizeof record.ftpPwd>(password, "ftpPwd", name)) {
        return false;
    }
    copy_field(record.name, name);
    copy_field(record.ftpAddr, address);
    if (path != nullptr) copy_field(record.ftpPath, path);
    if (user != nullptr) copy_field(record.ftpUser, user);
    if (password != nullptr) copy_field(record.ftpPwd, password);
    int mode = 0;
    // Unlike the optional texts, the mode is set afresh for every accepted entry: without the
    // attribute it is 0, which makes the runner add "--no-passive-ftp".
    record.ftpMode = element.Attribute("ftpMode", &mode) != nullptr ? mode : 0;
    return true;
}

}  // namespace

// Calls the visitor in document order while the document is still loaded. The name given to
// ordinary() points into that document, so a visitor that keeps it must copy it. False means that
// the file could not be loaded or has no root element; entries passed over do not change the
// result.
bool read_schedule(const char* path, const ScheduleVisitor& visitor) {
    TiXmlDocument document;
    if (!load_xml_file_or_nothing(document, path, kMaxXmlFileBytes)) return false;
    const TiXmlElement* root = document.RootElement();
    if (root == nullptr) return false;
    // One record serves the whole walk. An accepted entry that omits ftpPath, ftpUser or ftpPwd
    // therefore carries the value of the last accepted entry that gave one, so moving this line
    // into the loop would change what such entries fetch.
    RVN_Download_VirtualProgram_Param record{};
    for (const TiXmlElement* e = root->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        if (std::strcmp(e->Value(), "Program") != 0) continue;
        const char* name = e->Attribute("name");
        if (name == nullptr) continue;
        // The mere presence of ftpAddr makes an entry virtual, even when its value is empty.
        if (e->Attribute("ftpAddr") == nullptr) {
            visitor.ordinary(name);
            continue;
        }
        std::printf("Download Virtual Program \n");
        if (fill_virtual(*e, record)) visitor.virtual_program(record);
    }
    return true;
}

}  // namespace qv

using qv::FetchKind;
using qv::format_into;
using qv::kPathBufferSize;

namespace {

// A virtual program's XML is fetched with three directories cut, however deep its path.
constexpr int kVirtualXmlCutDirs = 3;

// Returns the file count of the last run, where 1 means fetched. After failed runs it is whatever
// that run counted, so a caller should compare with 1 and not just look for -1.
int download_schedulefile_body(RVN_Download_Schedule_Param* source) {
    const char* op = "download_schedulefile";
    if (!qv::usable_record(source, op)) return -1;
    qv::delete_fetch_log();
    char prefix[kPathBufferSize];
    char remote[kPathBufferSize];
    // The remote text is not sent anywhere; it only yields the cut and the landing name. With
    // ftpPath "host/a/b" and name "day" it is "host/a/b/day.she": three slashes give a cut of 3,
    // which covers both directories, so the file lands as "day.she" directly in the staging
    // directory.
    if (!qv::form_staging_prefix(prefix, sizeof prefix, qv::kStagingSubdir, op) ||
        !format_into(remote, sizeof remote, op, "remote path", "%s/%s.she", source->ftpPath, source->name)) {
        return -1;
    }
    const std::string file = std::string(source->name) + ".she";
    if (!qv::fetchable_as_written(op, "schedule name", source->name, file)) return -1;
    const qv::FetchResult result =
        qv::run_fetch({.kind = FetchKind::Schedule,
                       .url = std::string("ftp://") + source->ftpPath + "/" + qv::url_path_of(file),
                       .login = qv::login_of(*source),
                       .cut_dirs = qv::directory_level(remote),
                       .prefix = prefix,
                       .landing = qv::last_part(remote)});
    return result.count;
}

// Reads the staged schedule, so download_schedulefile has to have run for the same record. The
// result 1 says that the schedule could be read, not that its programs arrived; their counts are
// only printed.
int download_programs_body(RVN_Download_Schedule_Param* source) {
    const char* op = "download_programs";
    if (!qv::usable_record(source, op)) return -1;
    const char* root = qv::system_root_or_refuse(op);
    char path[kPathBufferSize];
    if (root == nullptr) return -1;
    if (!format_into(path, sizeof path, op, "schedule path", "%s/%s/%s.she", root, qv::kStagingSubdir, source->name)) {
        return -1;
    }
    const qv::ScheduleVisitor visitor{[source](const char* name) {
                                          std::printf("nTotalCount : %d\n", download_oneprogram(source, name));
                                      },
                                      [](const RVN_Download_VirtualProgram_Param& program) {
                                          // The visitor hands over a const record while the
                                          // download takes a pointer to a mutable one, hence the
                                          // copy.
                                          RVN_Download_VirtualProgram_Param copy = program;
                                          std::printf("nTotalCount : %d\n", download_OneVirtualProgram(&copy));
                                      }};
    return qv::read_schedule(path, visitor) ? 1 : -1;
}

// Fetches the XML first and the folder only when that succeeded. Returns the number of files, the
// XML included, or -1 when either part fails or is refused.
int download_oneprogram_body(RVN_Download_Schedule_Param* source, const char* program) {
    const char* op = "download_oneprogram";
    if (!qv::usable_record(source, op)) return -1;
    if (!qv::is_contained_path(program)) {
        // The name becomes a folder under the staging directory ("2024/lunch" too): nothing may land above it.
        std::printf(
            "Debug:download_oneprogram() refused: program name \"%s\" would leave the staging directory, "
            "passed over\n",
            program != nullptr ? program : "(null)");
        return -1;
    }
    const std::string xml_file = std::string(program) + ".xml";
    if (!qv::fetchable_as_written(op, "program name", program, xml_file)) return -1;
    qv::delete_fetch_log();
    char prefix[kPathBufferSize];
    char remote[kPathBufferSize];
    char folder_prefix[kPathBufferSize];
    if (!qv::form_staging_prefix(prefix, sizeof prefix, qv::kStagingSubdir, op) ||
        !format_into(remote, sizeof remote, op, "remote path", "%s/%s", source->ftpPath, program) ||
        !format_into(folder_prefix, sizeof folder_prefix, op, "program folder", "%s%s", prefix, program)) {
        return -1;
    }
    std::printf("downloading %s ...\n", program);
    // For "host/a/b/lunch" the level is 3, enough to drop a and b from the XML's path. The folder
    // fetch cuts one more, since its prefix already ends in "lunch" and the name would otherwise
    // appear twice.
    const int level = qv::directory_level(remote);
    const std::string source_url = std::string("ftp://") + source->ftpPath + "/";
    const qv::FetchResult xml = qv::run_fetch({.kind = FetchKind::ProgramXml,
                                               .url = source_url + qv::url_path_of(xml_file),
                                               .login = qv::login_of(*source),
                                               .cut_dirs = level,
                                               .prefix = prefix,
                                               .landing = qv::last_part(xml_file)});
    if (!xml.succeeded) {
        std::printf("Debug:download_oneprogram(), download xml FAIL!!!\n");
        return -1;
    }
    qv::delete_fetch_log();
    // The landing is given from the staging directory and not from folder_prefix, so that the
    // program's own folder name is among the parts freed of symbolic links before each run.
    const qv::FetchResult folder = qv::run_fetch({.kind = FetchKind::ProgramFolder,
                                                  .url = source_url + qv::url_path_of(program),
                                                  .login = qv::login_of(*source),
                                                  .cut_dirs = level + 1,
                                                  .prefix = folder_prefix,
                                                  .landing = program,
                                                  .landing_base = prefix,
                                                  .landing_folder = true});
    if (!folder.succeeded) {
        std::printf("Debug:download_oneprogram(), download xml folder FAIL!!!\n");
        return -1;
    }
    // A folder run passes on what its log says, not on its count, so it can succeed with -1. Then
    // only the XML is counted: -1 gives 1, while 12 gives 13.
    const int total = folder.count == -1 ? 1 : folder.count + 1;
    std::printf("downloading %s finished --- %d files\n", program, total);
    return total;
}

int download_OneVirtualProgram_body(RVN_Download_VirtualProgram_Param* program) {
    const char* op = "download_OneVirtualProgram";
    // The shared record check does not cover ftpAddr, a field it does not ask for, so its
    // terminator is tested here before any use as text.
    if (!qv::usable_record(program, op) || !qv::is_terminated(program->ftpAddr)) return 0;
    qv::delete_fetch_log();
    char prefix[qv::kStagingPrefixSize];
    if (!qv::form_staging_prefix(prefix, sizeof prefix, qv::kStagingSubdir, op)) return 0;
    std::printf("downloading %s ...\n", program->name);
    std::printf("Server Name %s ...\n", program->ftpAddr);
    std::printf("FTPPath %s ...\n", program->ftpPath);
    std::printf("VPName %s ...\n", program->name);
    std::printf("FTPUserName %s ...\n", program->ftpUser);
    std::printf("FTPPassword %s ...\n", "");

    // An absolute path on the program's server, each part a plain name: Wget
    // would take a path without its "/" as part of the server's address, and
    // count its directories otherwise than the cut below.
    if (program->ftpPath[0] != '/' || !qv::is_contained_path(program->ftpPath + 1)) {
        std::printf(
            "Debug:download_OneVirtualProgram() refused: ftpPath \"%s\" is not an absolute path of plain names, "
            "program passed over\n",
            program->ftpPath);
        return 0;
    }
    if (!qv::fetchable_as_written(op, "ftpPath", program->ftpPath, program->ftpPath)) return 0;
    // The folder path is what stands before the first ".xml"; without one there
    // is no folder to name, and the entry is passed over whole.
    char folder[sizeof program->ftpPath] = {};
    // Fits with a terminator to spare: the record check proved that ftpPath ends within its field,
    // and this buffer has the same size and starts zeroed.
    std::memcpy(folder, program->ftpPath, std::strlen(program->ftpPath));
    char* mark = std::strstr(folder, qv::kXmlMark);
    if (mark == nullptr) {
        qv::print_refusal(op, "ftpPath holds no \".xml\", program passed over");
        return 0;
    }
    *mark = '\0';
    // Its last name is the folder under the staging directory where the files land.
    const char* slash = std::strrchr(folder, '/');
    // Tested after the cut because the cut can form a new name: "/a/...xml" becomes "/a/..", whose
    // last part is no longer the file name that was checked above.
    if (!qv::is_safe_entry_name(slash != nullptr ? slash + 1 : folder)) {
        qv::print_refusal(op, "the folder's last name is not a plain folder name, program passed over");
        return 0;
    }
    const std::string server = std::string("ftp://") + program->ftpAddr;
    // Below a fourth directory the XML lands in the directories left after the cut.
    const qv::FetchResult xml = qv::run_fetch({.kind = FetchKind::VirtualXml,
                                               .url = server + qv::url_path_of(program->ftpPath),
                                               .login = qv::login_of(*program),
                                               .cut_dirs = kVirtualXmlCutDirs,
                                               .prefix = prefix,
                                               .landing = qv::landing_after_cut(program->ftpPath, kVirtualXmlCutDirs)});
    // Virtual kinds run once and pass whatever the outcome, so an XML without a count adds 0 and
    // the folder is still fetched. Counts of -1 and 12 give 12; 1 and 12 give 13.
    int total = xml.count == -1 ? 0 : xml.count;
    qv::delete_fetch_log();
    // Here the prefix is the staging directory itself, so the cut has to leave the folder's last
    // name standing: for "/a/b/c/show" the landing is "show".
    const qv::FetchResult files = qv::run_fetch({.kind = FetchKind::VirtualFolder,
                                                 .url = server + qv::url_path_of(folder),
                                                 .login = qv::login_of(*program),
                                                 .cut_dirs = GetCharCountInString(folder, nullptr) - 1,
                                                 .prefix = prefix,
                                                 .landing = qv::last_part(folder),
                                                 .landing_folder = true});
    if (files.count != -1) total += files.count;
    std::printf("downloading %s finished --- %d files\n", program->name, total);
    return 0;
}

}  // namespace

int download_schedulefile(RVN_Download_Schedule_Param* source) {
    return qv::no_throw("download_schedulefile", -1, [&] { return download_schedulefile_body(source); });
}

int download_programs(RVN_Download_Schedule_Param* source) {
    return qv::no_throw("download_programs", -1, [&] { return download_programs_body(source); });
}

// The schedule walk calls this guarded form and not the body, so an exception in one program ends
// that program alone and the walk goes on to the next.
int download_oneprogram(RVN_Download_Schedule_Param* source, const char* program) {
    return qv::no_throw("download_oneprogram", -1, [&] { return download_oneprogram_body(source, program); });
}

// The fallback is 0 like every return of the body, so the result does not tell a fetched program
// from a refused one; only the printed lines do.
int download_OneVirtualProgram(RVN_Download_VirtualProgram_Param* program) {
    return qv::no_throw("download_OneVirtualProgram", 0, [&] { return download_OneVirtualProgram_body(program); });
}
