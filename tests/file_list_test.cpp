// The player file list: which program folders are walked, in which order the
// entries come out, and what the server receives.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/files.h"
#include "support/hb_server.h"
#include "support/sim_state.h"
#include "support/text.h"

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;
using Entries = std::vector<std::pair<std::string, std::string>>;  // program, file name

// The path is absolute, so a run needs the right to create and delete folders under /mnt/system.
// Its 17 characters also enter the length sums of the too-long-name test.
const std::string kMedia = "/mnt/system/media";

using qvtest::text;

// A failed ASSERT here returns from this helper but not from its caller, so the calling test
// carries on with whatever folder state was left.
void reset_media() {
    ASSERT_EQ(std::system("rm -rf /mnt/system/media"), 0);
    // Just the media folder is deleted between tests, so /mnt/system usually survives and EEXIST
    // is fine. mkdir creates one level at a time, hence the separate call for media.
    ASSERT_TRUE(mkdir("/mnt/system", 0755) == 0 || errno == EEXIST);
    ASSERT_EQ(mkdir(kMedia.c_str(), 0755), 0);
}

// Parents must be made before their children: "a" has to come before "a/sub", or the mkdir fails.
void make_dir(const std::string& relative) { ASSERT_EQ(mkdir((kMedia + "/" + relative).c_str(), 0755), 0) << relative; }
void make_file(const std::string& relative) { qvtest::write_file(kMedia + "/" + relative, "x"); }

// A folder's entries in directory order, as the library reads them.
std::vector<std::string> directory_order(const std::string& program) {
    std::vector<std::string> names;
    DIR* dir = opendir((kMedia + "/" + program).c_str());
    // A folder that cannot be opened yields the same empty list as an empty one, so expected_list
    // gains nothing from it.
    if (dir == nullptr) return names;
    // readdir promises no sorting, and its order depends on the file system. The tests therefore
    // read the expected order from the real folder, which must not change between this pass and
    // the library's.
    while (dirent* e = readdir(dir))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
    closedir(dir);
    return names;
}

// The list the walk must build: programs in the given (ascending) order, each
// folder in directory order, every entry put at the head.
Entries expected_list(const std::vector<std::string>& programs) {
    Entries walked;
    for (const std::string& p : programs)
        for (const std::string& name : directory_order(p)) walked.emplace_back(p, name);
    // Walking a (a1, a2) and then b (b1) collects a1, a2, b1; putting each at the head leaves b1,
    // a2, a1, which is this reversal.
    std::reverse(walked.begin(), walked.end());
    return walked;
}

// The form of the FileList field: file names without their programs, each followed by a bar, the
// last one too. An empty list gives an empty string.
std::string joined(const Entries& entries) {
    std::string text;
    for (const auto& e : entries) text += e.second + "|";
    return text;
}

struct Listing {
    int result = 0;
    Entries entries;
    std::string out;
};

// Runs the walk alone, without sending, and copies the nodes into strings so that they outlive the
// list. The capture spans just the library call, which keeps the test's own output out of the
// comparison.
Listing list_files() {
    Listing listing;
    FileList_Node* list = nullptr;
    qvtest::Capture capture;
    listing.result = GetPlayerFileList(&list);
    capture.stop();
    listing.out = capture.out();
    for (const FileList_Node* n = list; n != nullptr; n = n->next) {
        EXPECT_EQ(n->reserved, 0);
        // strnlen returns the full array size when it finds no terminator, so a strictly smaller
        // result shows that the name ends inside its field.
        EXPECT_LT(strnlen(n->fileName, sizeof n->fileName), sizeof n->fileName);
        EXPECT_LT(strnlen(n->programName, sizeof n->programName), sizeof n->programName);
        listing.entries.emplace_back(n->programName, n->fileName);
    }
    // The list is freed whatever the result was, because a walk that returns -1 can still hand
    // back entries.
    Free_FileList(&list);
    EXPECT_EQ(list, nullptr);
    return listing;
}

std::string open_failure(const std::string& path, int error) {
    return "is_file_exist: Open directory failed (" + path +
           ")...\n               error message:" + std::strerror(error) + " \n";
}

// googletest builds a new fixture for each test, so the server exists before SetUp passes its
// address to the library.
struct FileListTest : ::testing::Test {
    qvtest::HbServer server;
    void SetUp() override {
        qvtest::reset_sleeps();
        GetInfoFunInit(text(server.address().c_str()));
        qvtest::set_sim_state("device_name = D1\n");
        reset_media();
    }
    // Sends the report and returns what the server received; out gets stdout.
    qvtest::HbRequest send(std::string* out, char* id = text("PFL-1"), char* group = text("lobby")) {
        qvtest::Capture capture;
        GetPlayerListFileList(id, group);
        capture.stop();
        *out = capture.out();
        auto requests = server.requests();
        EXPECT_FALSE(requests.empty());
        // EXPECT does not stop the function, and ASSERT cannot be used where a value is returned,
        // so this check keeps back() from being called on an empty vector.
        if (requests.empty()) return {};
        EXPECT_EQ(requests.back().operation, "GetPlayerFileList");
        return requests.back();
    }
};

// Expected after a failed walk as well: the report still goes out with the entries found so far.
const char kSuccess[] = "[qvagent] Send Player File List Info ok!!\n";

TEST_F(FileListTest, EmptyMediaFolder) {
    Listing listing = list_files();
    EXPECT_EQ(listing.result, 0);
    EXPECT_TRUE(listing.entries.empty());
    std::string out;
    auto r = send(&out);
    EXPECT_EQ(out, kSuccess);
    // Fields is a vector of pairs, so this compares the order of the fields too, and requires
    // FileList to be present though empty.
    EXPECT_EQ(r.fields, (Fields{{"DeviceName", "D1"}, {"PFLUID", "PFL-1"}, {"UserGroup", "lobby"}, {"FileList", ""}}));
}

TEST_F(FileListTest, ProgramsInNameOrderEntriesBackwards) {
    // b.xml is made before a.xml so that creation order differs from name order. c.txt leaves
    // folder c without a program, so c1.jpg must not appear.
    for (const char* f : {"b.xml", "a.xml", "c.txt"}) make_file(f);
    for (const char* d : {"a", "b", "c", "a/sub"}) make_dir(d);
    for (const char* f : {"a/a1.jpg", "a/a2.mpg", "a/a3.png", "a/sub/deep.jpg", "b/b1.mpg", "b/b2.jpg", "c/c1.jpg"})
        make_file(f);
    const Entries expected = expected_list({"a", "b"});
    // Four entries from a (three files and sub) and two from b.
    ASSERT_EQ(expected.size(), 6u);  // the sub-folder is an entry, its content is not
    EXPECT_EQ(expected.front().first, "b");

    Listing listing = list_files();
    EXPECT_EQ(listing.result, 6);
    EXPECT_EQ(listing.entries, expected);
    EXPECT_EQ(listing.out, "");

    std::string out;
    auto r = send(&out);
    EXPECT_EQ(out, kSuccess);
    ASSERT_NE(r.field("FileList"), nullptr);
    EXPECT_EQ(*r.field("FileList"), joined(expected));
}

TEST_F(FileListTest, WhatCountsAsAProgram) {
    struct Case {
        const char* name;
        std::vector<std::string> files, dirs;
        std::vector<std::string> programs;  // ascending
    };
    // A name counts when it contains ".xml" in lower case, and its last four characters are then
    // cut: "x.xml.bak" gives "x.xml", and "clip.xmlx" gives "clip.". The folder "x.xml" counts by
    // its own name and gives "x".
    const Case cases[] = {
        {"suffix after .xml", {"x.xml.bak"}, {"x.xml", "x"}, {"x", "x.xml"}},
        {"upper case is not .xml", {"A.XML", "b.Xml"}, {"A", "b"}, {}},
        {"no dot", {"showxml"}, {"show"}, {}},
        {"folders count too", {}, {"p.xml", "p"}, {"p"}},
        {"ascending names", {"z.xml", "m.xml", "a.xml"}, {"z", "m", "a"}, {"a", "m", "z"}},
        {"cut is four characters", {"clip.xmlx"}, {"clip."}, {"clip."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp ran once for the whole test, so each case has to clear the previous one's files
        // itself.
        reset_media();
        for (const auto& f : c.files) make_file(f);
        for (const auto& d : c.dirs) {
            make_dir(d);
            // Each folder holds one file named after it, so a wrongly walked folder shows up by
            // name.
            make_file(d + "/in-" + d);
        }
        const Entries expected = expected_list(c.programs);
        Listing listing = list_files();
        EXPECT_EQ(listing.result, static_cast<int>(expected.size()));
        EXPECT_EQ(listing.entries, expected);
    }
}

TEST_F(FileListTest, MissingProgramFolderStopsTheWalkButKeepsEarlierEntries) {
    for (const char* f : {"a.xml", "b.xml", "c.xml"}) make_file(f);
    for (const char* d : {"a", "c"}) make_dir(d);
    for (const char* f : {"a/a1.jpg", "a/a2.jpg", "c/c1.jpg"}) make_file(f);
    // c has both its xml file and its folder, yet is missing here because the walk ends at b.
    const Entries expected = expected_list({"a"});
    const std::string lines = open_failure(kMedia + "/b", ENOENT);

    Listing listing = list_files();
    // The result is -1 rather than 2, although both entries of a are in the list.
    EXPECT_EQ(listing.result, -1);
    EXPECT_EQ(listing.entries, expected);
    EXPECT_EQ(listing.out, lines);

    std::string out;
    auto r = send(&out);
    EXPECT_EQ(out, lines + kSuccess);
    ASSERT_NE(r.field("FileList"), nullptr);
    EXPECT_EQ(*r.field("FileList"), joined(expected));
}

TEST_F(FileListTest, MissingMediaFolder) {
    // Removes the folder that SetUp made. Unlike an empty media folder, which returns 0, a missing
    // one returns -1.
    ASSERT_EQ(std::system("rm -rf /mnt/system/media"), 0);
    const std::string lines = open_failure(kMedia, ENOENT);
    Listing listing = list_files();
    EXPECT_EQ(listing.result, -1);
    EXPECT_TRUE(listing.entries.empty());
    EXPECT_EQ(listing.out, lines);

    std::string out;
    auto r = send(&out);
    EXPECT_EQ(out, lines + kSuccess);
    ASSERT_NE(r.field("FileList"), nullptr);
    EXPECT_EQ(*r.field("FileList"), "");
}

TEST_F(FileListTest, NamesThatDoNotFitTheirFieldsAreSkippedWithALine) {
    const std::string fits(127, 'f');
    const std::string too_long(128, 'g');
    const std::string longest(255, 'h');
    // 127 - (17 + 1) = 109 characters, the 1 being the slash. One more makes the folder path 128,
    // which is skipped.
    const std::string program_fits(127 - (kMedia.size() + 1), 'p');  // folder path of 127 characters
    const std::string program_too_long(program_fits.size() + 1, 'q');
    make_file(program_fits + ".xml");
    make_file(program_too_long + ".xml");
    make_dir(program_fits);
    make_dir(program_too_long);
    for (const std::string* name : {&fits, &too_long, &longest}) make_file(program_fits + "/" + *name);
    make_file(program_too_long + "/inside.jpg");

    Listing listing = list_files();
    // Skipped names are not counted and do not turn the result into -1.
    EXPECT_EQ(listing.result, 1);
    EXPECT_EQ(listing.entries, (Entries{{program_fits, fits}}));
    // Directory order decides which skipped file comes first.
    std::string skipped_files;
    for (const std::string& name : directory_order(program_fits))
        if (name.size() > 127)
            skipped_files += "[qvagent] GetPlayerFileList: file name too long, skipped: " + name + "\n";
    // Programs in ascending order: 'p...' before 'q...'.
    EXPECT_EQ(listing.out, skipped_files + "[qvagent] GetPlayerFileList: program folder path too long, skipped: " +
                               program_too_long + "\n");
}

TEST_F(FileListTest, WholeListIsSentBeyondOneKilobyte) {
    make_file("big.xml");
    make_dir("big");
    for (int i = 0; i < 40; ++i) {
        char name[128];
        // Each name has 4 + 100 + 4 = 108 characters, below the 127 limit. With its bar that makes
        // 40 * 109 = 4360 characters in the field.
        std::snprintf(name, sizeof name, "%03d-%s.mpg", i, std::string(100, 'n').c_str());
        make_file(std::string("big/") + name);
    }
    const Entries expected = expected_list({"big"});
    ASSERT_EQ(expected.size(), 40u);
    std::string out;
    auto r = send(&out);
    EXPECT_EQ(out, kSuccess);
    ASSERT_NE(r.field("FileList"), nullptr);
    EXPECT_GT(r.field("FileList")->size(), 4000u);
    EXPECT_EQ(*r.field("FileList"), joined(expected));
}

TEST_F(FileListTest, HostTextsArePassedOnUnchanged) {
    make_file("a.xml");
    make_dir("a");
    make_file("a/one & two <x>.jpg");
    // A writable array rather than a literal, passed as both arguments: a change made through one
    // would show in the other. The two escaped bytes are one UTF-8 letter.
    char shared[] = "G\xc3\xa9-7";
    std::string out;
    auto r = send(&out, shared, shared);  // one buffer for both texts
    EXPECT_EQ(out, kSuccess);
    EXPECT_EQ(r.fields, (Fields{{"DeviceName", "D1"},
                                {"PFLUID", "G\xc3\xa9-7"},
                                {"UserGroup", "G\xc3\xa9-7"},
                                {"FileList", "one & two <x>.jpg|"}}));

    qvtest::Capture capture;
    // Calls the other sending function directly, with an empty group that must still arrive as a
    // field.
    GetPlayerFileListAndSend(text("id-2"), text(""));
    capture.stop();
    EXPECT_EQ(capture.out(), kSuccess);
    auto requests = server.requests();
    // Stops the test before requests[1] is read if the second report did not arrive.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(
        requests[1].fields,
        (Fields{{"DeviceName", "D1"}, {"PFLUID", "id-2"}, {"UserGroup", ""}, {"FileList", "one & two <x>.jpg|"}}));
}

}  // namespace
