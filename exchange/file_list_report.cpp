// The player file list: the entries of every program folder under the media
// folder, reported to the server as one text.
#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/device_name.h"
#include "platform/system_root.h"
#include "qvagent.h"
#include "server_link/report_call.h"
#include "soapStub.h"

namespace {

const char kMediaFolder[] = QV_SYSTEM_DISK "/media";
const char kXmlMark[] = ".xml";
constexpr size_t kXmlSuffixLength = 4;
constexpr size_t kPathSize = 128;
constexpr size_t kFieldSize = sizeof(FileList_Node::fileName);

void print_open_failure(const char* path, int error) {
    std::printf("is_file_exist: Open directory failed (%s)...\n", path);
    std::printf("               error message:%s \n", std::strerror(error));
}

void print_skipped(const char* what, const char* name) {
    std::printf("[qvagent] GetPlayerFileList: %s too long, skipped: %s\n", what, name);
}

// Both names are checked to fit before a node is made; the bound only keeps
// that promise local.
void copy_field(char (&field)[kFieldSize], const char* name) {
    size_t n = strnlen(name, kFieldSize - 1);
    std::memcpy(field, name, n);
    field[n] = '\0';
}

// Programs in ascending name order: the sorted listing is walked backwards
// and each program put at the head.
paramter_node_t* list_programs(dirent** entries, int count) {
    paramter_node_t* programs = nullptr;
    for (int i = count - 1; i >= 0; --i) {
        const char* entry = entries[i]->d_name;
        if (std::strstr(entry, kXmlMark) == nullptr) continue;
        auto* program = static_cast<paramter_node_t*>(node_malloc(sizeof(paramter_node_t)));
        if (program == nullptr) continue;
        // d_name holds at most 255 characters, so the name always fits.
        std::snprintf(program->name, sizeof program->name, "%.*s",
                      static_cast<int>(std::strlen(entry) - kXmlSuffixLength), entry);
        program->next = programs;
        programs = program;
    }
    return programs;
}

// Adds the entries of one program folder at the head of list; false when the
// folder cannot be opened.
bool list_program_folder(const paramter_node_t& program, FileList_Node** list, int* count) {
    char path[kPathSize] = {};
    int length = std::snprintf(path, sizeof path, "%s/%s", kMediaFolder, program.name);
    if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
        // A cut path would list another folder, and the program name would not fit the entries' field either.
        print_skipped("program folder path", program.name);
        return true;
    }
    DIR* folder = opendir(path);
    if (folder == nullptr) {
        print_open_failure(path, errno);
        return false;
    }
    while (dirent* entry = readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (std::strlen(entry->d_name) >= kFieldSize) {
            // A cut name would report a file the player does not have.
            print_skipped("file name", entry->d_name);
            continue;
        }
        auto* node = static_cast<FileList_Node*>(node_malloc(sizeof(FileList_Node)));
        if (node == nullptr) break;
        copy_field(node->fileName, entry->d_name);
        node->reserved = 0;
        copy_field(node->programName, program.name);
        node->next = *list;
        *list = node;
        ++*count;
    }
    closedir(folder);
    return true;
}

}  // namespace

int GetPlayerFileList(FileList_Node** list) {
    if (list == nullptr) return -1;  // nowhere to put the entries
    dirent** entries = nullptr;
    int found = scandir(kMediaFolder, &entries, nullptr, alphasort);
    if (found < 0) {
        print_open_failure(kMediaFolder, errno);
        return -1;
    }
    paramter_node_t* programs = list_programs(entries, found);
    for (int i = 0; i < found; ++i) std::free(entries[i]);
    std::free(entries);
    if (programs == nullptr) return 0;

    int count = 0;
    bool complete = true;
    for (const paramter_node_t* program = programs; program != nullptr && complete; program = program->next)
        complete = list_program_folder(*program, list, &count);
    Free_ListNode(&programs);
    return complete ? count : -1;
}

void GetPlayerFileListAndSend(char* fileListId, char* userGroup) {
    qv::Report report;
    qv::DeviceName name;
    FileList_Node* list = nullptr;
    GetPlayerFileList(&list);  // after a failure the entries found before it are still reported

    // The whole list, however long: the server compares it with what the player should hold.
    std::string files;
    try {
        for (const FileList_Node* node = list; node != nullptr; node = node->next) {
            files += node->fileName;
            files += '|';
        }
    } catch (const std::bad_alloc&) {
        // A cut list would tell the server that files are missing: send none.
        Free_FileList(&list);
        std::puts("[qvagent] GetPlayerFileListAndSend: out of memory, file list not sent");
        return;
    }
    Free_FileList(&list);

    ns1__Player_USCOREFileList record;
    record.DeviceName = name.text;
    record.PFLUID = fileListId;
    record.UserGroup = userGroup;
    record.FileList = files.data();
    _ns1__GetPlayerFileList request;
    request.PlayerFileList = &record;
    _ns1__GetPlayerFileListResponse response;
    report.send(soap_call___ns1__GetPlayerFileList, request, response,
                {"[qvagent] Send Player File List Info ok!!", "[qvagent] GetPlayerFileListAndSend() Retry: %d \n"});
}

void GetPlayerListFileList(char* fileListId, char* userGroup) { GetPlayerFileListAndSend(fileListId, userGroup); }
