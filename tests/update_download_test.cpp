// The update package's file list on a table of fixtures, the list releases,
// and a firmware file and a package fetched from the real FTP server.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvagent.h"
#include "support/capture.h"
#include "support/fake_sleep.h"
#include "support/fetch_recorder.h"
#include "support/files.h"
#include "support/ftp_server.h"
#include "support/record_field.h"
#include "support/wget_generation.h"

namespace {

using qvtest::set;

namespace fs = std::filesystem;
// The parser cases share this one path, so each case has to clear away what the previous one left.
const char kPackage[] = "/tmp/package.zor";
// Landing place of downloaded packages and their files; UpdateNames reports what it finds as paths
// relative to it.
const char kStaging[] = "/mnt/system/upgrade/stemp";

// One row of the parser table. With result 0 the entries are not looked at, because the caller's
// list pointer must then stay as it was; passed_over is checked for either result.
struct PackageCase {
    std::string name;
    std::string xml;  // empty: no file
    int result;
    std::vector<std::string> entries;  // list order
    int passed_over = 0;               // lines saying a name would leave the package's folder
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name; otherwise
// a failure would dump the raw bytes of the struct.
void PrintTo(const PackageCase& c, std::ostream* os) { *os << c.name; }

// Both arguments go in without escaping. Callers can therefore pass whole elements, which
// type_holds_an_element uses to put a tag inside Type.
std::string package(const std::string& type, const std::string& media) {
    return "<?xml version=\"1.0\"?>\n<ZADurivu>\n  <Version>2</Version>\n  <Type>" + type +
           "</Type>\n  <UpdateFiles>\n" + media + "  </UpdateFiles>\n</ZADurivu>\n";
}

// The Dir element is left open on purpose, so a case can append more children; whoever uses this
// text has to add the closing tag.
const std::string kThreeFiles =
    "    <Dir name=\"media\">\n"
    "      <File name=\"first\" action=\"Add\"/>\n"
    "      <File name=\"second\" action=\"Delete\"/>\n"
    "      <File name=\"third\" action=\"Add\"/>\n";

class PackageList : public ::testing::TestWithParam<PackageCase> {};

TEST_P(PackageList, ReadsTheAddedFilesInReverse) {
    const PackageCase& c = GetParam();
    // Removes the previous case's file, so that an empty xml really tests a missing file.
    fs::remove(kPackage);
    if (!c.xml.empty()) qvtest::write_file(kPackage, c.xml);
    // Shows whether the parser stored anything. On result 0 the pointer must still lead here; on
    // result 1 it must have been replaced, even when no file was added, or the name "sentinel"
    // would turn up among the entries.
    ZORFileList sentinel{"sentinel", nullptr};
    ZORFileList* list = &sentinel;
    std::string path = kPackage;
    qvtest::Capture capture;
    EXPECT_EQ(GetPushAddZORFile(path.data(), &list), c.result);
    capture.stop();
    EXPECT_EQ(qvtest::count(capture.out(), "would leave the package's folder, passed over\n"), c.passed_over)
        << capture.out();
    if (c.result == 0) {
        EXPECT_EQ(list, &sentinel);  // nothing stored
        return;
    }
    std::vector<std::string> names;
    // The expected order is the reverse of the document: first and third are read in that order
    // and come out as third, first. Code that depends on document order cannot take the list as it
    // stands.
    for (const ZORFileList* n = list; n != nullptr; n = n->next) names.push_back(n->name);
    EXPECT_EQ(names, c.entries);
    // The caller owns the returned list. An empty one is a null pointer, which the release
    // function accepts.
    Free_ZORFileListNode(list);
}

// In "folder", fourth is one folder down and counts, fifth is two down and does not. The section's
// first child is judged by its name attribute, not its tag: Dir and D both work with "media",
// while a first child named "config" gives 0 even with a media element after it. A name of 128
// characters is dropped without the passed-over line, so that case expects a count of 0.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, PackageList,
    ::testing::Values(
        PackageCase{"three_files", package("SDReplace", kThreeFiles + "    </Dir>\n"), 1, {"third", "first"}},
        // A folder's files by their own names, not sub/fourth.
        PackageCase{"folder",
                    package("SDReplace", kThreeFiles +
                                             "      <Folder name=\"sub\"><File name=\"fourth\" action=\"Add\"/>"
                                             "<Folder name=\"deeper\"><File name=\"fifth\" action=\"Add\"/></Folder>"
                                             "</Folder>\n    </Dir>\n"),
                    1,
                    {"fourth", "third", "first"}},
        PackageCase{"folder_without_name",
                    package("SDReplace", kThreeFiles + "      <Folder><File name=\"fourth\" action=\"Add\"/></Folder>\n"
                                                       "    </Dir>\n"),
                    1,
                    {"third", "first"}},
        PackageCase{"file_without_name",
                    package("SDReplace",
                            "    <D name=\"media\"><File action=\"Add\"/><Other name=\"x\" "
                            "action=\"Add\"/></D>\n"),
                    1,
                    {}},
        // "Add" exactly: other spellings add nothing.
        PackageCase{"action_add_in_other_cases",
                    package("SDReplace",
                            "    <D name=\"media\"><File name=\"a\" action=\"add\"/><File name=\"b\" "
                            "action=\"ADD\"/><File name=\"c\" action=\"Add\"/><File name=\"d\" "
                            "action=\"Add \"/></D>\n"),
                    1,
                    {"c"}},
        PackageCase{"no_added_files", package("SDReplace", "    <D name=\"media\"/>\n"), 1, {}},
        PackageCase{"name_of_127_fits_128_does_not",
                    package("SDReplace", "    <D name=\"media\"><File name=\"" + std::string(127, 'a') +
                                             "\" action=\"Add\"/><File name=\"" + std::string(128, 'b') +
                                             "\" action=\"Add\"/></D>\n"),
                    1,
                    {std::string(127, 'a')}},
        PackageCase{"file_without_a_name_is_passed_over",
                    package("SDReplace",
                            "    <D name=\"media\"><File name=\"\" action=\"Add\"/><File name=\"x\" "
                            "action=\"Add\"/></D>\n"),
                    1,
                    {"x"}},
        // Names that would leave the package's folder are passed over; sub-folders and a leading "-" stay.
        PackageCase{"names_that_would_leave_the_folder",
                    package(
                        "SDReplace", "    <D name=\"media\">" +
                                         [] {
                                             std::string files;
                                             // Nine of these eleven names are refused; with
                                             // "../up.bin" in the folder below that makes the 10
                                             // expected lines. A dot component, an empty
                                             // component, a leading slash and a trailing slash
                                             // each suffice for refusal. The two survivors come
                                             // back reversed, "sub/ok.bin" before "-O".
                                             for (const char* name :
                                                  {"..", ".", "../other/o.bin", "a/./b", "a/../b", "a/..",
                                                   "/etc/passwd", "a//b", "a/", "-O", "sub/ok.bin"})
                                                 files += std::string("<File name=\"") + name + "\" action=\"Add\"/>";
                                             return files;
                                         }() +
                                         "<Folder name=\"f\"><File name=\"../up.bin\" action=\"Add\"/></Folder></D>\n"),
                    1,
                    {"sub/ok.bin", "-O"},
                    10},
        PackageCase{"other_type", package("FullReplace", kThreeFiles + "    </Dir>\n"), 0, {}},
        PackageCase{"type_holds_an_element", package("<b>SDReplace</b>", kThreeFiles + "    </Dir>\n"), 0, {}},
        PackageCase{"first_element_not_media",
                    package("SDReplace", "    <Dir name=\"config\"/>\n" + kThreeFiles + "    </Dir>\n"),
                    0,
                    {}},
        PackageCase{"no_update_files", "<ZADurivu><Type>SDReplace</Type></ZADurivu>", 0, {}},
        PackageCase{"empty_package", "<ZADurivu/>", 0, {}},
        PackageCase{"other_root", "<Package><Type>SDReplace</Type></Package>", 0, {}},
        PackageCase{"not_xml", "<ZADurivu><Type>SDReplace</Type>", 0, {}},
        PackageCase{"larger_than_2_MiB",
                    package("SDReplace", kThreeFiles + std::string(2 * 1024 * 1024, ' ') + "    </Dir>\n"),
                    0,
                    {}},
        PackageCase{"missing", "", 0, {}}),
    [](const ::testing::TestParamInfo<PackageCase>& param_info) { return param_info.param.name; });

// Either null argument alone yields 0. The second call passes a usable path string, so the null
// place is what is being tested.
TEST(PackageListArguments, NullPathOrPlace) {
    ZORFileList* list = nullptr;
    EXPECT_EQ(GetPushAddZORFile(nullptr, &list), 0);
    std::string path = kPackage;
    EXPECT_EQ(GetPushAddZORFile(path.data(), nullptr), 0);
}

TEST(ListRelease, FreesEveryNodeAndClearsTheHead) {
    IndexFileList* head = nullptr;
    for (int i = 0; i < 3; ++i) {
        // Taken from node_malloc because the release functions under test have to match the
        // allocator the nodes came from.
        auto* n = static_cast<IndexFileList*>(node_malloc(sizeof(IndexFileList)));
        // Each node goes in front of the old head; the first one gets a null next, which ends the
        // chain.
        n->next = head;
        head = n;
    }
    // Takes the address of the head and so can clear it. Free_ZORFileListNode receives the pointer
    // by value, and its caller's copy still holds the old address afterwards.
    Free_FileListNode(&head);
    EXPECT_EQ(head, nullptr);
    Free_FileListNode(&head);  // an empty list stays empty
    Free_FileListNode(nullptr);
    Free_ZORFileListNode(nullptr);
    FileNode_free(nullptr);
    auto* single = static_cast<ZORFileList*>(node_malloc(sizeof(ZORFileList)));
    Free_ZORFileListNode(single);  // leak-checked under the sanitizer build
}

// A path that ends in "/": the last character is not counted.
TEST(PackagePath, SlashInTheLastPositionIsNotALevel) {
    fs::create_directories("/mnt/system/upgrade/stemp");
    // Commands are recorded here instead of being run against a server, so the made-up path
    // "host/dir/" is enough.
    qvtest::FetchRecorder recorder({qvtest::fetch_log(1)});
    RVN_ZADurivu_Param p{};
    set(p.name, "pk");
    set(p.ftpUser, "player");
    set(p.ftpPwd, "pw");
    set(p.ftpPath, "host/dir/");
    p.ftpMode = 1;
    // The entry lives on the stack: Download_AllUpdateFiles only reads the list, and releasing it
    // stays with the caller.
    ZORFileList entry{"a.mpg", nullptr};
    qvtest::Capture capture;
    EXPECT_EQ(download_ZADurivufile(&p), 1);
    EXPECT_EQ(Download_AllUpdateFiles(&p, &entry), 1);
    capture.stop();
    // "host/dir/" has two slashes. The one after the host counts and the last character does not,
    // which leaves level 1; "host/upd/v2" in the tests below gives 2.
    EXPECT_NE(capture.out().find("download_ZADurivufile: ftp_dir_level = 1\n"), std::string::npos) << capture.out();
    EXPECT_NE(capture.out().find("Download_AllUpdateFiles: ftp_dir_level = 1\n"), std::string::npos);
    const auto runs = recorder.runs();
    // One run for the package and one for the single entry. Without this check the loop would pass
    // on no runs at all.
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& args : runs) {
        // The level printed in the log must also be the one that reaches the fetch command, as it
        // decides how many directories are cut from the stored path.
        EXPECT_NE(std::find(args.begin(), args.end(), "--cut-dirs=1"), args.end());
    }
}

// Update downloads against each real FTP server, pyftpdlib and vsftpd, with
// both generations of Wget.
class UpdateDownload : public ::testing::TestWithParam<qvtest::FetchSetup> {
protected:
    // The choice is made in SetUp because a GoogleTest skip raised here keeps the test body from
    // running.
    void SetUp() override { QV_USE_WGET_OR_SKIP(GetParam().wget); }
};

// A list the host made itself, with entries above the package's folder:
// those are refused with a line and add -1, nothing outside the folder is
// fetched, nothing lands outside the staging directory. A name that begins
// with "-" is only ever part of the URL: it is fetched as the file it names.
TEST_P(UpdateDownload, EntriesAboveThePackageFolderFetchNothing) {
    fs::create_directories("/mnt/system/upgrade/stemp");
    qvtest::use_sim_programs();
    qvtest::reset_sleeps();
    qvtest::FtpServer server(GetParam().server, "/tmp/ftproot");
    // Wget would take "-O" for its output option if the name stood alone as an argument.
    server.put("upd/v2/-O", "dash");
    server.put("upd/v2/sub/s.bin", "sub");
    // This file really exists at the place "../other/o.bin" points to, so its absence after the
    // run shows a refusal and not a failed fetch.
    server.put("upd/other/o.bin", "other");
    server.put("top.bin", "top");
    RVN_ZADurivu_Param p{};
    set(p.name, "spring");
    set(p.ftpUser, qvtest::kFtpUser);
    set(p.ftpPwd, qvtest::kFtpPassword);
    set(p.ftpPath, server.address() + "/upd/v2");
    p.ftpMode = 1;
    // Linked by hand from tail to head. GetPushAddZORFile would already have dropped e1 and e2, so
    // this list makes the downloader rely on its own check.
    ZORFileList e4{"sub/s.bin", nullptr}, e3{"-O", &e4}, e2{"../other/o.bin", &e3}, e1{"..", &e2};
    qvtest::Capture capture;
    // The result is a sum over the entries: two refused at -1 each and two fetched at +1 each give
    // 0. A total of 0 therefore does not mean that nothing was downloaded.
    EXPECT_EQ(Download_AllUpdateFiles(&p, &e1), -1 - 1 + 1 + 1);
    capture.stop();
    std::set<std::string> under_mnt;
    // Walks the whole of /mnt and not just the staging directory, so a file that landed beside it
    // would show up in the set.
    for (auto it = fs::recursive_directory_iterator("/mnt"); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file()) under_mnt.insert(it->path().string());
    EXPECT_EQ(under_mnt, (std::set<std::string>{"/mnt/system/upgrade/stemp/-O", "/mnt/system/upgrade/stemp/sub/s.bin"}))
        << capture.out();
    EXPECT_EQ(qvtest::read_file("/mnt/system/upgrade/stemp/-O"), "dash");
    // One line for each refused name: a refusal is reported once and not tried again.
    for (const char* name : {"..", "../other/o.bin"}) {
        EXPECT_EQ(qvtest::count(capture.out(), std::string("Debug:Download_AllUpdateFiles() refused: file name \"") +
                                                   name + "\" would leave the package's folder, passed over\n"),
                  1)
            << name;
    }
    EXPECT_EQ(capture.out().find("s3cr"), std::string::npos);
}

// The whole update path against the real server: package, its list, its files; and a firmware file.
TEST_P(UpdateDownload, PackageItsFilesAndFirmwareFromTheServer) {
    fs::create_directories("/mnt/system/upgrade/stemp");
    fs::create_directories("/mnt/system/upgrade/ktemp");
    qvtest::use_sim_programs();
    qvtest::reset_sleeps();
    qvtest::FtpServer server(GetParam().server, "/tmp/ftproot");
    // The server holds the package under its name plus ".zor", while the parameter below carries
    // the bare "spring".
    server.put("upd/v2/spring.zor",
               package("SDReplace",
                       "    <D name=\"media\"><File name=\"a.mpg\" action=\"Add\"/>"
                       "<Folder name=\"img\"><File name=\"b.png\" action=\"Add\"/></Folder></D>\n"));
    server.put("upd/v2/a.mpg", "a");
    // Stored directly in upd/v2, not under img: the parser returns a folder's files by their own
    // names, and those are what gets requested.
    server.put("upd/v2/b.png", "b");
    server.put("fw/kernel-3.bin", "kernel");
    RVN_ZADurivu_Param p{};
    set(p.name, "spring");
    set(p.ftpUser, qvtest::kFtpUser);
    set(p.ftpPwd, qvtest::kFtpPassword);
    set(p.ftpPath, server.address() + "/upd/v2");
    p.ftpMode = 0;
    qvtest::Capture capture;
    // The steps depend on one another: the package must be in staging before it can be parsed, and
    // the parsed list drives the file downloads.
    EXPECT_EQ(download_ZADurivufile(&p), 1);
    ZORFileList* list = nullptr;
    std::string path = "/mnt/system/upgrade/stemp/spring.zor";
    // Asserted, because after a failed parse list would still be null and the download below would
    // have nothing to show.
    ASSERT_EQ(GetPushAddZORFile(path.data(), &list), 1);
    // Two entries, each fetched and adding 1.
    EXPECT_EQ(Download_AllUpdateFiles(&p, list), 2);
    // The downloader leaves the list alone, so it is released here.
    Free_ZORFileListNode(list);
    RVN_Download_Schedule_Param k{};
    set(k.name, "kernel-3.bin");
    set(k.ftpPath, server.address() + "/fw");
    set(k.ftpUser, qvtest::kFtpUser);
    set(k.ftpPwd, qvtest::kFtpPassword);
    k.ftpMode = 1;
    // Firmware goes to the ktemp folder, apart from the stemp folder that packages and their files
    // use.
    EXPECT_EQ(download_kernel(&k), 1);
    capture.stop();
    EXPECT_EQ(qvtest::read_file("/mnt/system/upgrade/stemp/a.mpg"), "a");
    EXPECT_EQ(qvtest::read_file("/mnt/system/upgrade/stemp/b.png"), "b");
    EXPECT_EQ(qvtest::read_file("/mnt/system/upgrade/ktemp/kernel-3.bin"), "kernel");
    EXPECT_NE(capture.out().find("download_ZADurivufile: ftp_dir_level = 2\n"), std::string::npos);
    // "/upd/v2" makes level 2. The first file named is b.png, the last in the document, since the
    // list arrives in reverse.
    EXPECT_NE(capture.out().find("Download_AllUpdateFiles: ftp_dir_level = 2\n"
                                 "Download_AllUpdateFiles File Name = b.png\n"),
              std::string::npos)
        << capture.out();
    // No wait was recorded, so no download needed a second try.
    EXPECT_TRUE(qvtest::sleeps().empty());
    EXPECT_EQ(capture.out().find("s3cr"), std::string::npos);
    EXPECT_EQ(capture.err().find("s3cr"), std::string::npos);
}

// A changed firmware image under the name of the one in the firmware
// staging folder: the fetch continues the old file ("-c"). Of the same size
// it counts as fetched and stays the old image; smaller, every run fails
// (vsftpd reports the remainder below zero, with the line naming the file
// and clean_temp; pyftpdlib refuses the transfer). clean_temp("upgrade/ktemp")
// before the fetch gives the new image.
TEST_P(UpdateDownload, ChangedFirmwareOfTheSameNameTakesCleanTempFirst) {
    fs::create_directories("/mnt/system/upgrade/ktemp");
    qvtest::use_sim_programs();
    qvtest::FtpServer server(GetParam().server, "/tmp/ftproot");
    // The new image consists of 'n' and the stale ones of 'o', so content tells them apart even
    // when the sizes match.
    const std::string image(200000, 'n');
    server.put("fw/kernel-4.bin", image);
    RVN_Download_Schedule_Param k{};
    set(k.name, "kernel-4.bin");
    set(k.ftpPath, server.address() + "/fw");
    set(k.ftpUser, qvtest::kFtpUser);
    set(k.ftpPwd, qvtest::kFtpPassword);
    k.ftpMode = 1;
    const std::string staged = "/mnt/system/upgrade/ktemp/kernel-4.bin";
    std::string ktemp = "upgrade/ktemp";
    // The stale file is first as long as the new image, 200000 bytes, then longer, 300000 bytes.
    for (const std::size_t old_size : {image.size(), image.size() + 100000}) {
        SCOPED_TRACE(old_size);
        qvtest::reset_sleeps();
        // Written anew in each round, because the previous round ended with the right image in
        // place.
        qvtest::write_file(staged, std::string(old_size, 'o'));
        qvtest::Capture capture;
        // First fetch with the stale file still there; its result is judged only after the second
        // fetch, according to the size.
        const int kept = download_kernel(&k);
        // Copied before the reset, so that the waits of this fetch are kept apart from those of
        // the clean fetch that follows.
        const std::vector<unsigned> waits = qvtest::sleeps();
        qvtest::reset_sleeps();
        // The folder is named relative to /mnt/system, unlike the staged path above.
        EXPECT_EQ(clean_temp(ktemp.data()), 0);
        const int fetched = download_kernel(&k);
        capture.stop();
        EXPECT_EQ(fetched, 1) << capture.out();
        EXPECT_EQ(qvtest::read_file(staged), image);
        EXPECT_TRUE(qvtest::sleeps().empty());
        const std::string stale =
            "Debug:download_kernel() " + staged +
            " is larger than the server's file: stale staging, clean_temp(\"upgrade/ktemp\") clears it\n";
        if (old_size == image.size()) {
            EXPECT_EQ(kept, 1) << capture.out();  // the old image, whole by its size
            EXPECT_TRUE(waits.empty());
        } else {
            EXPECT_NE(kept, 1) << capture.out();
            // Five growing waits lie between six tries, 900 seconds in all; they are recorded by
            // the fake sleep and not waited for.
            EXPECT_EQ(waits, (std::vector<unsigned>{60, 120, 180, 240, 300}));
            // With vsftpd each of the six tries prints the line once; with the other server it
            // must not appear.
            EXPECT_EQ(qvtest::count(capture.out(), stale), GetParam().server == qvtest::FtpServerKind::Vsftpd ? 6 : 0)
                << capture.out();
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, UpdateDownload, ::testing::ValuesIn(qvtest::fetch_setups()), qvtest::setup_name);

// Package and entry names against each real server behind both Wget generations.
class UpdateNames : public ::testing::TestWithParam<qvtest::FetchSetup> {
protected:
    // Runs after the server member has been constructed. The Wget choice comes first, so a skipped
    // setup prepares nothing further.
    void SetUp() override {
        QV_USE_WGET_OR_SKIP(GetParam().wget);
        fs::create_directories(kStaging);
        qvtest::use_sim_programs();
        qvtest::reset_sleeps();
    }

    // The path is fixed at upd/v2 for every name, so a ".." in a name leads to upd on the server.
    RVN_ZADurivu_Param source(const std::string& name) {
        RVN_ZADurivu_Param p{};
        set(p.name, name);
        set(p.ftpUser, qvtest::kFtpUser);
        set(p.ftpPwd, qvtest::kFtpPassword);
        set(p.ftpPath, server.address() + "/upd/v2");
        p.ftpMode = 1;
        return p;
    }

    // GoogleTest sets the parameter before it constructs the fixture, which is why GetParam can be
    // used in this initialiser.
    qvtest::FtpServer server{GetParam().server, "/tmp/ftproot"};
};

// Names Wget would read as a pattern fetch exactly their own file, beside
// what the pattern would match; entries Wget would store under their decoded
// escapes are passed over with -1, and what the escapes name outside the
// package's folder stays on the server.
TEST_P(UpdateNames, PackageAndEntriesReachTheServerAsWritten) {
    // Files that must be fetched contain "own" and the ones that must not contain "decoy", so a
    // wrong match is caught by content as well as by name.
    for (const char* file :
         {"upd/v2/spring [1].zor", "upd/v2/logo [1].png", "upd/v2/50%off.png", "upd/v2/a*b.bin", "upd/v2/what?.txt"})
        server.put(file, "own");
    // Read as patterns, "spring [1]" would match "spring 1", "a*b.bin" both axb.bin and ab.bin,
    // and "what?.txt" whatX.txt. The two secret.bin files lie where the escaped entries would lead
    // once decoded: two levels above v2 and one level above it.
    for (const char* decoy : {"upd/v2/spring 1.zor", "upd/v2/logo 1.png", "upd/v2/axb.bin", "upd/v2/ab.bin",
                              "upd/v2/whatX.txt", "secret.bin", "upd/secret.bin"})
        server.put(decoy, "decoy");
    auto p = source("spring [1]");
    // In "50%off.png" the percent sign is followed by "of", which is not a pair of hex digits, so
    // the name holds no escape and is fetched. "%2e" and "%2F" are escapes, and their entries are
    // refused.
    ZORFileList e6{"..%2Fsecret.bin", nullptr}, e5{"%2e%2e%2f%2e%2e%2fsecret.bin", &e6}, e4{"what?.txt", &e5},
        e3{"a*b.bin", &e4}, e2{"50%off.png", &e3}, e1{"logo [1].png", &e2};
    qvtest::Capture capture;
    EXPECT_EQ(download_ZADurivufile(&p), 1);
    // Four entries fetched and two refused give 2; the package itself was counted by the call
    // before.
    EXPECT_EQ(Download_AllUpdateFiles(&p, &e1), 4 - 1 - 1);
    capture.stop();
    const std::set<std::string> expected = {"spring [1].zor", "logo [1].png", "50%off.png", "a*b.bin", "what?.txt"};
    std::set<std::string> got;
    for (auto it = fs::recursive_directory_iterator("/mnt"); it != fs::recursive_directory_iterator(); ++it) {
        if (!it->is_regular_file()) continue;
        // Taken relative to staging, a file elsewhere under /mnt would appear with a leading ".."
        // and break the comparison.
        got.insert(fs::relative(it->path(), kStaging).string());
        EXPECT_EQ(qvtest::read_file(it->path().string()), "own") << it->path();
    }
    EXPECT_EQ(got, expected) << capture.out();
    for (const char* name : {"%2e%2e%2f%2e%2e%2fsecret.bin", "..%2Fsecret.bin"}) {
        EXPECT_EQ(qvtest::count(capture.out(), std::string("Debug:Download_AllUpdateFiles() refused: file name \"") +
                                                   name +
                                                   "\" would be read by the fetch command as an escape, "
                                                   "passed over\n"),
                  1)
            << name << capture.out();
    }
    EXPECT_EQ(capture.out().find("s3cr"), std::string::npos);
}

// A package name with a folder lands in that folder under staging: a link
// there is removed, never written through; a name above staging fetches nothing.
TEST_P(UpdateNames, PackageInAFolderIsWrittenThroughNoLink) {
    server.put("upd/v2/sub/pkg.zor", "own");
    // Exists on the server, so the -1 for "../pkg" below comes from the refusal and not from a
    // missing file.
    server.put("upd/pkg.zor", "above");
    const std::string outside = "/tmp/outside";
    fs::create_directories(outside);
    // Plants a link where the package's folder should be; a fetch that followed it would write
    // into the outside directory.
    fs::create_directory_symlink(outside, std::string(kStaging) + "/sub");
    auto p = source("sub/pkg");
    qvtest::Capture capture;
    EXPECT_EQ(download_ZADurivufile(&p), 1);
    auto above = source("../pkg");
    EXPECT_EQ(download_ZADurivufile(&above), -1);
    capture.stop();
    EXPECT_TRUE(fs::is_empty(outside)) << capture.out();
    // The link has been replaced by a real directory, in which the package is found next.
    EXPECT_FALSE(fs::is_symlink(std::string(kStaging) + "/sub"));
    EXPECT_EQ(qvtest::read_file(std::string(kStaging) + "/sub/pkg.zor"), "own");
    // The refused name must not be stored with its ".." stripped off either.
    EXPECT_FALSE(fs::exists(std::string(kStaging) + "/pkg.zor"));
    EXPECT_EQ(qvtest::count(capture.out(), std::string("Debug:download_ZADurivufile() removed the symbolic link ") +
                                               kStaging + "/sub from the staging directory\n"),
              1)
        << capture.out();
    EXPECT_EQ(qvtest::count(capture.out(),
                            "Debug:download_ZADurivufile() refused: package name \"../pkg\" would "
                            "leave the staging directory\n"),
              1);
}

// Wget 1.10 stores the bytes 0x80-0x9F of a name as "%XX" ("\xe6\x96\x87", UTF-8
// for U+6587, as "\xe6%96%87"), 1.21 as they are: a link under either name is
// removed before the fetch writes there.
TEST_P(UpdateNames, PackageInAFolderOfAnotherScriptIsWrittenThroughNoLink) {
    // Of these three bytes the last two fall in the range 0x80-0x9F, so the escaped form keeps the
    // first byte as it is.
    const std::string folder = "\xe6\x96\x87";
    server.put("upd/v2/" + folder + "/pkg.zor", "own");
    const std::string outside = "/tmp/outside";
    fs::create_directories(outside);
    // Both spellings get a link, so the test holds for either Wget generation without knowing
    // which one is in use.
    for (const std::string& name : {folder, std::string("\xe6%96%87")})
        fs::create_directory_symlink(outside, std::string(kStaging) + "/" + name);
    auto p = source(folder + "/pkg");
    qvtest::Capture capture;
    EXPECT_EQ(download_ZADurivufile(&p), 1);
    capture.stop();
    EXPECT_TRUE(fs::is_empty(outside)) << capture.out();
    std::set<std::string> landed;
    for (auto it = fs::recursive_directory_iterator("/mnt"); it != fs::recursive_directory_iterator(); ++it) {
        EXPECT_FALSE(it->is_symlink()) << it->path();
        if (it->is_regular_file()) landed.insert(fs::relative(it->path(), kStaging).string());
    }
    // The folder's spelling depends on the Wget generation, so the number of files is checked and
    // not the path.
    EXPECT_EQ(landed.size(), 1u) << capture.out();
    // Both links are removed on each setup, including the one under the spelling that this Wget
    // would not write.
    EXPECT_EQ(qvtest::count(capture.out(), "Debug:download_ZADurivufile() removed the symbolic link "), 2)
        << capture.out();
}

// These name tests also run against Pure-FTPd, which is named here in addition to the two servers
// used for UpdateDownload.
INSTANTIATE_TEST_SUITE_P(Servers, UpdateNames,
                         ::testing::ValuesIn(qvtest::fetch_setups({qvtest::FtpServerKind::Pyftpdlib,
                                                                   qvtest::FtpServerKind::Vsftpd,
                                                                   qvtest::FtpServerKind::PureFtpd})),
                         qvtest::setup_name);

}  // namespace
