// Firmware and update-package download: the firmware file, the package file,
// its list of files to add, and those files.
#include <cstdio>
#include <cstring>
#include <string>

#include "download/fetch_runner.h"
#include "download/record_check.h"
#include "download/remote_path.h"
#include "download/staging.h"
#include "download/xml_size_cap.h"
#include "platform/xml_file.h"
#include "qvagent.h"
#include "tinyxml.h"

namespace {

using qv::FetchKind;
using qv::format_into;
using qv::kPathBufferSize;

// A package entry names a file inside the package's folder: fetched, any
// other name would reach a folder above it or land outside the staging
// directory. False, with a line, for the others.
bool contained_entry(const char* operation, const char* name) {
    if (qv::is_contained_path(name)) return true;
    std::printf("Debug:%s() refused: file name \"%s\" would leave the package's folder, passed over\n", operation,
                name);
    return false;
}

// Returns -1 for a refusal before the fetch, otherwise the count that run_fetch reports.
int download_kernel_body(RVN_Download_Schedule_Param* source) {
    const char* op = "download_kernel";
    if (!qv::usable_record(source, op)) return -1;
    qv::delete_fetch_log();
    char remote[kPathBufferSize];
    char prefix[kPathBufferSize];
    // The joined path is needed for cut_dirs and landing, not for the URL, which is built
    // separately with the name passed through url_path_of.
    if (!format_into(remote, sizeof remote, op, "remote path", "%s/%s", source->ftpPath, source->name) ||
        !qv::form_staging_prefix(prefix, sizeof prefix, qv::kFirmwareSubdir, op)) {
        return -1;
    }
    if (!qv::fetchable_as_written(op, "firmware name", source->name, source->name)) return -1;
    return qv::run_fetch({.kind = FetchKind::Firmware,
                          .url = std::string("ftp://") + source->ftpPath + "/" + qv::url_path_of(source->name),
                          .login = qv::login_of(*source),
                          .cut_dirs = qv::directory_level(remote),
                          .prefix = prefix,
                          .landing = qv::last_part(remote)})
        .count;
}

int download_package_body(RVN_ZADurivu_Param* source) {
    const char* op = "download_ZADurivufile";
    if (!qv::usable_record(source, op)) return -1;
    qv::delete_fetch_log();
    // Counted before the name is joined on, so that folders inside the name are not cut and stay
    // in the landing path.
    const int level = qv::directory_level(source->ftpPath);
    std::printf("download_ZADurivufile: ftp_dir_level = %d\n", level);
    char prefix[qv::kStagingPrefixSize];
    char url[kPathBufferSize];
    if (!qv::form_staging_prefix(prefix, sizeof prefix, qv::kStagingSubdir, op) ||
        !format_into(url, sizeof url, op, "URL", "ftp://%s/%s.zor", source->ftpPath, source->name)) {
        return -1;
    }
    // "sub/pkg" lands as staging/sub/pkg.zor ("--cut-dirs" counts the path alone): nothing may land above it.
    if (!qv::is_contained_path(source->name)) {
        std::printf("Debug:download_ZADurivufile() refused: package name \"%s\" would leave the staging directory\n",
                    source->name);
        return -1;
    }
    // The suffix is added once here, so the check, the URL and the landing path all speak of the
    // same file.
    const std::string file = std::string(source->name) + ".zor";
    if (!qv::fetchable_as_written(op, "package name", source->name, file)) return -1;
    return qv::run_fetch({.kind = FetchKind::Package,
                          .url = std::string("ftp://") + source->ftpPath + "/" + qv::url_path_of(file),
                          .login = qv::login_of(*source),
                          .cut_dirs = level,
                          .prefix = prefix,
                          .landing = file})
        .count;
}

// Fetches the entries one by one and adds up their results, where a refused entry counts as -1 and
// does not stop the rest. If two fetches report 1 each and a third entry is refused, the sum is 1.
// An empty list gives 0.
int download_update_files_body(RVN_ZADurivu_Param* source, ZORFileList* list) {
    const char* op = "Download_AllUpdateFiles";
    if (!qv::usable_record(source, op)) return -1;
    // Done once ahead of the loop and not for each entry.
    qv::delete_fetch_log();
    char prefix[kPathBufferSize];
    if (!qv::form_staging_prefix(prefix, sizeof prefix, qv::kStagingSubdir, op)) return -1;
    const int level = qv::directory_level(source->ftpPath);
    std::printf("Download_AllUpdateFiles: ftp_dir_level = %d\n", level);
    int total = 0;
    for (const ZORFileList* entry = list; entry != nullptr; entry = entry->next) {
        // The precision keeps printf inside the field, because at this point the name may still
        // lack its terminator.
        std::printf("Download_AllUpdateFiles File Name = %.*s\n", static_cast<int>(sizeof entry->name), entry->name);
        char url[kPathBufferSize];
        // Must come before the checks below, which read the name as a C string up to its
        // terminator.
        if (!qv::is_terminated(entry->name)) {
            total += -1;
            continue;
        }
        if (!contained_entry(op, entry->name) || !qv::fetchable_as_written(op, "file name", entry->name, entry->name) ||
            !format_into(url, sizeof url, op, "URL", "ftp://%s/%s", source->ftpPath, entry->name)) {
            total += -1;
            continue;
        }
        total += qv::run_fetch({.kind = FetchKind::UpdateFile,
                                .url = std::string("ftp://") + source->ftpPath + "/" + qv::url_path_of(entry->name),
                                .login = qv::login_of(*source),
                                .cut_dirs = level,
                                .prefix = prefix,
                                .landing = entry->name})
                     .count;
    }
    return total;
}

// Matching is case-sensitive. A true result also guarantees a "name" attribute, so callers pass it
// to push_entry without a null test.
bool is_add(const TiXmlElement& element) {
    const char* action = element.Attribute("action");
    return std::strcmp(element.Value(), "File") == 0 && action != nullptr && std::strcmp(action, "Add") == 0 &&
           element.Attribute("name") != nullptr;
}

// Puts a new entry at the front; a name that does not fit its field is passed over, never cut into another name.
// An empty name names no file (fetched, it would be the package's whole folder), so it is passed over too, and
// so is one that would leave the package's folder ("..", "a/../b", "/etc/x"). False when no node could be had.
bool push_entry(const char* name, ZORFileList** list) {
    const std::size_t length = std::strlen(name);
    if (length == 0) {
        std::printf("Debug:GetPushAddZORFile() refused: file without a name, passed over\n");
        return true;
    }
    if (!contained_entry("GetPushAddZORFile", name)) return true;
    // A name as long as the field is refused as well, since one byte has to remain for the
    // terminator.
    if (length >= sizeof(ZORFileList::name)) {
        std::printf("Debug:GetPushAddZORFile() refused: file name longer than %zu characters\n",
                    sizeof(ZORFileList::name) - 1);
        return true;
    }
    // Nodes come from node_malloc, so they have to go back through FileNode_free and not through
    // free or delete.
    auto* node = static_cast<ZORFileList*>(node_malloc(sizeof(ZORFileList)));
    if (node == nullptr) return false;
    std::memcpy(node->name, name, length);
    // Entries end up in reverse document order: files a, b, c give the list c, b, a.
    node->next = *list;
    *list = node;
    return true;
}

// Gives 1 with the list set, which may be null if the package adds no file, and 0 with *list left
// as it was. The entries gather in a local list first, so the caller never sees a partial one.
int read_package_body(char* packagePath, ZORFileList** list) {
    if (list == nullptr) return 0;
    TiXmlDocument document;
    if (!qv::load_xml_file_or_nothing(document, packagePath, qv::kMaxXmlFileBytes)) return 0;
    const TiXmlNode* package = document.FirstChild("ZADurivu");
    if (package == nullptr) return 0;
    // One "Type" child whose first node is the text "SDReplace" is enough; the search stops there.
    bool replaces = false;
    for (const TiXmlNode* child = package->FirstChild(); child != nullptr && !replaces; child = child->NextSibling()) {
        const TiXmlNode* first = child->FirstChild();
        replaces = first != nullptr && first->ToText() != nullptr && std::strcmp(child->Value(), "Type") == 0 &&
                   std::strcmp(first->Value(), "SDReplace") == 0;
    }
    if (!replaces) return 0;
    const TiXmlNode* updates = package->FirstChild("UpdateFiles");
    // Just the first element under "UpdateFiles" is considered, and it is recognised by its "name"
    // attribute, not by its tag.
    const TiXmlElement* media = updates != nullptr ? updates->FirstChildElement() : nullptr;
    const char* media_name = media != nullptr ? media->Attribute("name") : nullptr;
    if (media_name == nullptr || std::strcmp(media_name, "media") != 0) return 0;

    ZORFileList* found = nullptr;
    bool whole = true;
    for (const TiXmlElement* e = media->FirstChildElement(); e != nullptr && whole; e = e->NextSiblingElement()) {
        if (is_add(*e)) {
            whole = push_entry(e->Attribute("name"), &found);
        } else if (std::strcmp(e->Value(), "Folder") == 0 && e->Attribute("name") != nullptr) {
            // Goes one level down: files directly in a "Folder" are taken under their own "name",
            // without the folder's name in front, and a folder inside a folder is not entered.
            for (const TiXmlElement* f = e->FirstChildElement(); f != nullptr && whole; f = f->NextSiblingElement()) {
                if (is_add(*f)) whole = push_entry(f->Attribute("name"), &found);
            }
        }
    }
    if (!whole) {
        // A list without some of its entries would be applied by the host as the whole update.
        Free_ZORFileListNode(found);
        qv::print_out_of_memory("GetPushAddZORFile");
        return 0;
    }
    *list = found;
    return 1;
}

}  // namespace

int download_kernel(RVN_Download_Schedule_Param* source) {
    // The -1 given to no_throw equals the body's own refusal value, so the host has a single
    // failure value to test.
    return qv::no_throw("download_kernel", -1, [&] { return download_kernel_body(source); });
}

int download_ZADurivufile(RVN_ZADurivu_Param* source) {
    return qv::no_throw("download_ZADurivufile", -1, [&] { return download_package_body(source); });
}

int GetPushAddZORFile(char* packagePath, ZORFileList** list) {
    // Here the fallback is 0, the value that already means no list was produced.
    return qv::no_throw("GetPushAddZORFile", 0, [&] { return read_package_body(packagePath, list); });
}

int Download_AllUpdateFiles(RVN_ZADurivu_Param* source, ZORFileList* list) {
    return qv::no_throw("Download_AllUpdateFiles", -1, [&] { return download_update_files_body(source, list); });
}

void FileNode_free(void* node) { node_free(node); }

// The pointer is passed by value, so the caller's copy still names the freed nodes and must not be
// used again. Null is accepted.
void Free_ZORFileListNode(ZORFileList* list) {
    while (list != nullptr) {
        // The link has to be read before the node holding it is freed.
        ZORFileList* next = list->next;
        FileNode_free(list);
        list = next;
    }
}

// The head moves on before each node is freed, so *list never names a freed node and ends as null;
// a second call then does nothing.
void Free_FileListNode(IndexFileList** list) {
    if (list == nullptr) return;
    while (IndexFileList* node = *list) {
        *list = node->next;
        FileNode_free(node);
    }
}
