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

namespace {

namespace fs = std::filesystem;
const char kPackage[] = "/tmp/package.zor";

template <std::size_t N>
void set(char (&field)[N], const std::string& value) {
    std::memset(field, 0, N);
    std::memcpy(field, value.data(), value.size());
}

struct PackageCase {
    std::string name;
    std::string xml;  // empty: no file
    int result;
    std::vector<std::string> entries;  // list order
    int passed_over = 0;               // lines saying a name would leave the package's folder
};

void PrintTo(const PackageCase& c, std::ostream* os) { *os << c.name; }

std::string package(const std::string& type, const std::string& media) {
    return "<?xml version=\"1.0\"?>\n<ZADurivu>\n  <Version>2</Version>\n  <Type>" + type +
           "</Type>\n  <UpdateFiles>\n" + media + "  </UpdateFiles>\n</ZADurivu>\n";
}

const std::string kThreeFiles =
    "    <Dir name=\"media\">\n"
    "      <File name=\"first\" action=\"Add\"/>\n"
    "      <File name=\"second\" action=\"Delete\"/>\n"
    "      <File name=\"third\" action=\"Add\"/>\n";

class PackageList : public ::testing::TestWithParam<PackageCase> {};

TEST_P(PackageList, ReadsTheAddedFilesInReverse) {
    const PackageCase& c = GetParam();
    fs::remove(kPackage);
    if (!c.xml.empty()) qvtest::write_file(kPackage, c.xml);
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
    for (const ZORFileList* n = list; n != nullptr; n = n->next) names.push_back(n->name);
    EXPECT_EQ(names, c.entries);
    Free_ZORFileListNode(list);
}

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

TEST(PackageListArguments, NullPathOrPlace) {
    ZORFileList* list = nullptr;
    EXPECT_EQ(GetPushAddZORFile(nullptr, &list), 0);
    std::string path = kPackage;
    EXPECT_EQ(GetPushAddZORFile(path.data(), nullptr), 0);
}

TEST(ListRelease, FreesEveryNodeAndClearsTheHead) {
    IndexFileList* head = nullptr;
    for (int i = 0; i < 3; ++i) {
        auto* n = static_cast<IndexFileList*>(node_malloc(sizeof(IndexFileList)));
        n->next = head;
        head = n;
    }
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
    qvtest::FetchRecorder recorder({qvtest::fetch_log(1)});
    RVN_ZADurivu_Param p{};
    set(p.name, "pk");
    set(p.ftpUser, "player");
    set(p.ftpPwd, "pw");
    set(p.ftpPath, "host/dir/");
    p.ftpMode = 1;
    ZORFileList entry{"a.mpg", nullptr};
    qvtest::Capture capture;
    EXPECT_EQ(download_ZADurivufile(&p), 1);
    EXPECT_EQ(Download_AllUpdateFiles(&p, &entry), 1);
    capture.stop();
    EXPECT_NE(capture.out().find("download_ZADurivufile: ftp_dir_level = 1\n"), std::string::npos) << capture.out();
    EXPECT_NE(capture.out().find("Download_AllUpdateFiles: ftp_dir_level = 1\n"), std::string::npos);
    const auto runs = recorder.runs();
    ASSERT_EQ(runs.size(), 2u);
    for (const auto& args : runs) {
        EXPECT_NE(std::find(args.begin(), args.end(), "--cut-dirs=1"), args.end());
    }
}

// Update downloads against each real FTP server, pyftpdlib and vsftpd.
class UpdateDownload : public ::testing::TestWithParam<qvtest::FtpServerKind> {};

// A list the host made itself, with entries above the package's folder:
// those are refused with a line and add -1, nothing outside the folder is
// fetched, nothing lands outside the staging directory. A name that begins
// with "-" is only ever part of the URL: it is fetched as the file it names.
TEST_P(UpdateDownload, EntriesAboveThePackageFolderFetchNothing) {
    fs::create_directories("/mnt/system/upgrade/stemp");
    qvtest::use_sim_programs();
    qvtest::reset_sleeps();
    qvtest::FtpServer server(GetParam(), "/tmp/ftproot");
    server.put("upd/v2/-O", "dash");
    server.put("upd/v2/sub/s.bin", "sub");
    server.put("upd/other/o.bin", "other");
    server.put("top.bin", "top");
    RVN_ZADurivu_Param p{};
    set(p.name, "spring");
    set(p.ftpUser, qvtest::kFtpUser);
    set(p.ftpPwd, qvtest::kFtpPassword);
    set(p.ftpPath, server.address() + "/upd/v2");
    p.ftpMode = 1;
    ZORFileList e4{"sub/s.bin", nullptr}, e3{"-O", &e4}, e2{"../other/o.bin", &e3}, e1{"..", &e2};
    qvtest::Capture capture;
    EXPECT_EQ(Download_AllUpdateFiles(&p, &e1), -1 - 1 + 1 + 1);
    capture.stop();
    std::set<std::string> under_mnt;
    for (auto it = fs::recursive_directory_iterator("/mnt"); it != fs::recursive_directory_iterator(); ++it)
        if (it->is_regular_file()) under_mnt.insert(it->path().string());
    EXPECT_EQ(under_mnt, (std::set<std::string>{"/mnt/system/upgrade/stemp/-O", "/mnt/system/upgrade/stemp/sub/s.bin"}))
        << capture.out();
    EXPECT_EQ(qvtest::read_file("/mnt/system/upgrade/stemp/-O"), "dash");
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
    qvtest::FtpServer server(GetParam(), "/tmp/ftproot");
    server.put("upd/v2/spring.zor",
               package("SDReplace",
                       "    <D name=\"media\"><File name=\"a.mpg\" action=\"Add\"/>"
                       "<Folder name=\"img\"><File name=\"b.png\" action=\"Add\"/></Folder></D>\n"));
    server.put("upd/v2/a.mpg", "a");
    server.put("upd/v2/b.png", "b");
    server.put("fw/kernel-3.bin", "kernel");
    RVN_ZADurivu_Param p{};
    set(p.name, "spring");
    set(p.ftpUser, qvtest::kFtpUser);
    set(p.ftpPwd, qvtest::kFtpPassword);
    set(p.ftpPath, server.address() + "/upd/v2");
    p.ftpMode = 0;
    qvtest::Capture capture;
    EXPECT_EQ(download_ZADurivufile(&p), 1);
    ZORFileList* list = nullptr;
    std::string path = "/mnt/system/upgrade/stemp/spring.zor";
    ASSERT_EQ(GetPushAddZORFile(path.data(), &list), 1);
    EXPECT_EQ(Download_AllUpdateFiles(&p, list), 2);
    Free_ZORFileListNode(list);
    RVN_Download_Schedule_Param k{};
    set(k.name, "kernel-3.bin");
    set(k.ftpPath, server.address() + "/fw");
    set(k.ftpUser, qvtest::kFtpUser);
    set(k.ftpPwd, qvtest::kFtpPassword);
    k.ftpMode = 1;
    EXPECT_EQ(download_kernel(&k), 1);
    capture.stop();
    EXPECT_EQ(qvtest::read_file("/mnt/system/upgrade/stemp/a.mpg"), "a");
    EXPECT_EQ(qvtest::read_file("/mnt/system/upgrade/stemp/b.png"), "b");
    EXPECT_EQ(qvtest::read_file("/mnt/system/upgrade/ktemp/kernel-3.bin"), "kernel");
    EXPECT_NE(capture.out().find("download_ZADurivufile: ftp_dir_level = 2\n"), std::string::npos);
    EXPECT_NE(capture.out().find("Download_AllUpdateFiles: ftp_dir_level = 2\n"
                                 "Download_AllUpdateFiles File Name = b.png\n"),
              std::string::npos)
        << capture.out();
    EXPECT_TRUE(qvtest::sleeps().empty());
    EXPECT_EQ(capture.out().find("s3cr"), std::string::npos);
    EXPECT_EQ(capture.err().find("s3cr"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Servers, UpdateDownload, ::testing::ValuesIn(qvtest::kFtpServerKinds), qvtest::kind_name);

}  // namespace
