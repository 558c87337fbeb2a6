// The two generations of GNU Wget that the download tests run behind the
// fetch command stand-in (sim/zxwget, through QV_WGET): Debian's 1.21, and
// 1.10, the generation of the player's own command, which the test build
// makes from ../shared/wget/wget-1.10.tar.xz. A clone without that archive
// lists the 1.10 cases all the same; each of them is skipped with one line.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ftp_server.h"

namespace qvtest {

enum class WgetGeneration { Wget121, Wget110 };

extern const WgetGeneration kWgetGenerations[2];

const char* name_of(WgetGeneration generation);  // "wget121", "wget110"

// The generation's program, "" when this build has none.
std::string wget_program(WgetGeneration generation);

// Makes sim/zxwget run the generation from now on (QV_WGET); false, with
// nothing changed, when this build has none.
bool use_wget(WgetGeneration generation);

// Why the generation is missing: the line a skipped case prints.
std::string why_missing(WgetGeneration generation);

// The count that a failed single-file fetch leaves: 1.10 ends every
// recursive run with its summary, "Downloaded: 0 bytes in 0 files" (0);
// 1.21 writes none when nothing was retrieved (-1).
int count_of_failed_fetch(WgetGeneration generation);

// A download case's setting: the real FTP server and the Wget behind zxwget.
struct FetchSetup {
    FtpServerKind server;
    WgetGeneration wget;
};

// Every pair of the given servers with both generations, server by server,
// and the cases' names after them ("vsftpd_wget110").
std::vector<FetchSetup> fetch_setups(const std::vector<FtpServerKind>& servers = {FtpServerKind::Pyftpdlib,
                                                                                  FtpServerKind::Vsftpd});
std::string setup_name(const ::testing::TestParamInfo<FetchSetup>& param);
void PrintTo(const FetchSetup& setup, std::ostream* os);

}  // namespace qvtest

// In a fixture's SetUp (or a test): runs the rest behind the generation, or
// skips the case with the one line saying why.
#define QV_USE_WGET_OR_SKIP(generation)                                                         \
    do {                                                                                        \
        if (!::qvtest::use_wget(generation)) GTEST_SKIP() << ::qvtest::why_missing(generation); \
    } while (0)
