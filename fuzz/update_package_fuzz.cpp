// An update package's file list as GetPushAddZORFile reads it from the
// staging directory: the list is exactly the package's "Add" entries in
// reverse order (an empty name, one that does not fit its 128-byte field, or
// one that could leave the package's folder, left out, never cut), every name terminated within its field, nothing
// stored when the package does not qualify. The list is then fetched through the stand-in of fake_fetch.h (nothing
// runs, nothing waits), one run per entry with the entry's name as part of one URL argument, and freed (the leak check
// of the fuzz build sees a node left behind).
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "download/remote_path.h"
#include "fake_fetch.h"
#include "player_staging.h"
#include "qvagent.h"
#include "support/fetch_args.h"
#include "tinyxml.h"

namespace {

const char kPackage[] = "/mnt/system/upgrade/stemp/fuzz.zor";
const char kStaging[] = "/mnt/system/upgrade/stemp/";
const char kPath[] = "127.0.0.1:2121/updates/v2";
const char kPassword[] = "Up;d4te \"pw'";

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "update_package_fuzz: %s\n", what);
        std::abort();
    }
}

bool is_add(const TiXmlElement* e) {
    const char* action = e->Attribute("action");
    return std::string(e->Value()) == "File" && action != nullptr && std::string(action) == "Add" &&
           e->Attribute("name") != nullptr;
}

// The package format: false when the package does not qualify; otherwise the
// names of its entries in document order.
bool expected_entries(std::vector<std::string>* names) {
    TiXmlDocument document;
    if (!document.LoadFile(kPackage)) return false;
    const TiXmlNode* package = document.FirstChild("ZADurivu");
    if (package == nullptr) return false;
    bool replaces = false;
    for (const TiXmlNode* c = package->FirstChild(); c != nullptr; c = c->NextSibling()) {
        const TiXmlNode* first = c->FirstChild();
        if (first != nullptr && first->Type() == TiXmlNode::TINYXML_TEXT && std::string(c->Value()) == "Type" &&
            std::string(first->Value()) == "SDReplace") {
            replaces = true;
            break;
        }
    }
    if (!replaces) return false;
    const TiXmlNode* updates = package->FirstChild("UpdateFiles");
    if (updates == nullptr || updates->FirstChildElement() == nullptr) return false;
    const TiXmlElement* media = updates->FirstChildElement();
    if (media->Attribute("name") == nullptr || std::string(media->Attribute("name")) != "media") return false;
    for (const TiXmlElement* e = media->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        if (is_add(e)) names->push_back(e->Attribute("name"));
        if (std::string(e->Value()) == "Folder" && e->Attribute("name") != nullptr)
            for (const TiXmlElement* f = e->FirstChildElement(); f != nullptr; f = f->NextSiblingElement())
                if (is_add(f)) names->push_back(f->Attribute("name"));
    }
    return true;
}

// A relative path whose parts are neither empty nor "." nor "..".
bool stays_in_folder(const std::string& name) {
    if (name.empty() || name[0] == '/') return false;
    size_t start = 0;
    for (;;) {
        const size_t slash = name.find('/', start);
        const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (slash == std::string::npos) return true;
        start = slash + 1;
    }
}

std::vector<std::string> expected_args(const std::string& url) {
    std::vector<std::string> args = {"zxwget"};
    const qvtest::FetchArgs rest =
        qvtest::fetch_args(qv::FetchKind::UpdateFile, {url, "installer", kPassword, 2, kStaging});
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    enter_player_staging("update_package_fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (std::FILE* f = std::fopen(kPackage, "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    std::vector<std::string> entries;
    const bool qualifies = expected_entries(&entries);

    static ZORFileList untouched;
    ZORFileList* list = &untouched;
    char path[sizeof kPackage];
    std::memcpy(path, kPackage, sizeof kPackage);
    static std::FILE* devnull = std::fopen("/dev/null", "w");
    std::FILE* console = stdout;
    stdout = devnull;
    const int result = GetPushAddZORFile(path, &list);
    stdout = console;
    check(std::strcmp(path, kPackage) == 0, "the path was changed");
    check(result == (qualifies ? 1 : 0), "result other than 1 for a qualifying package, 0 otherwise");
    if (result == 0) {
        check(list == &untouched, "a package that does not qualify stored a list");
        return 0;
    }

    // Last entry first; an empty name, one of 128 bytes or more, or one that leaves the folder is left out whole.
    std::vector<std::string> expected;
    for (auto e = entries.rbegin(); e != entries.rend(); ++e)
        if (!e->empty() && e->size() < sizeof(ZORFileList::name) && stays_in_folder(*e)) expected.push_back(*e);
    std::vector<std::string> got;
    for (const ZORFileList* node = list; node != nullptr; node = node->next) {
        check(node != &untouched, "the list runs into the old pointer");
        const void* end = std::memchr(node->name, '\0', sizeof node->name);
        check(end != nullptr, "a name is not terminated within its field");
        for (const char* c = static_cast<const char*>(end); c < node->name + sizeof node->name; ++c)
            check(*c == '\0', "a node's name field holds bytes after its name");
        got.emplace_back(node->name);
        check(got.size() <= expected.size(), "more entries than the package has");
    }
    check(got == expected, "the list is not the package's Add entries, last first");

    // The listed files fetched: one run each, in list order.
    RVN_ZADurivu_Param source{};
    std::memcpy(source.name, "fuzz", 4);
    std::memcpy(source.ftpUser, "installer", 9);
    std::memcpy(source.ftpPwd, kPassword, sizeof kPassword);
    std::memcpy(source.ftpPath, kPath, sizeof kPath);
    source.ftpMode = 1;
    fakefetch::reset();
    char* printed = nullptr;
    size_t printed_size = 0;
    std::FILE* capture = open_memstream(&printed, &printed_size);
    check(capture != nullptr, "no memory stream");
    stdout = capture;
    const int total = Download_AllUpdateFiles(&source, list);
    std::fflush(capture);
    stdout = console;
    const std::string out(printed, printed_size);
    std::fclose(capture);
    std::free(printed);

    int expected_total = 0;
    size_t run = 0;
    for (const std::string& name : got) {
        const std::string url = "ftp://" + std::string(kPath) + "/" + qvtest::url_path(name);
        const std::vector<std::string> args = expected_args(url);
        size_t line = 0;
        for (const std::string& a : args) line += a.size() + 1;
        // The URL's buffer holds the name as it is written; a name the fetch command cannot ask for so is refused.
        if (std::strlen(kPath) + name.size() + 7 >= 512 || line - 1 >= 1024 ||
            qv::why_not_fetchable_as_written(name) != nullptr) {
            expected_total += -1;  // refused: no run
            continue;
        }
        check(run < fakefetch::runs().size() && fakefetch::runs()[run] == args,
              "a fetch's argument list is not its entry's");
        ++run;
        switch (fakefetch::outcome_of(url)) {
            case fakefetch::Outcome::Fetched: expected_total += fakefetch::files_of(url); break;
            case fakefetch::Outcome::NoSuchFile: break;
            default: expected_total += -1; break;
        }
    }
    check(run == fakefetch::runs().size(), "a fetch that no entry asked for");
    check(fakefetch::sleeps().empty(), "an update file fetch waited");
    check(total == expected_total, "the total is not the sum of the entries' counts");
    check(out.find(kPassword) == std::string::npos, "the password was printed");

    Free_ZORFileListNode(list);
    return 0;
}
