// A real FTP server per instance, either pyftpdlib (tools/ftpserver.py) or
// vsftpd (tests/support/vsftpd_server.py, from the tests' own configuration),
// serving a tree that the test writes to one user, on loopback, in active
// and passive mode; and the fetch command stand-in (sim/zxwget) put first in
// PATH so that the library's downloads reach it through GNU Wget.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace qvtest {

// The download tests' password: blanks, both quotes, a backslash and a semicolon.
extern const char kFtpUser[];      // "player"
extern const char kFtpPassword[];  // "s3cr et \"q\" 'x' \\ ;rm -rf"

// pure-ftpd: Debian's package unpacked by scripts/install-deps.sh
// (tests/support/pureftpd_server.py), for the cases that need a third server.
enum class FtpServerKind { Pyftpdlib, Vsftpd, PureFtpd };

// "pyftpdlib", "vsftpd", "pureftpd": for the names of parametrised tests.
const char* name_of(FtpServerKind kind);

// The first two kinds, for tests run against each, and the cases' names after them.
extern const FtpServerKind kFtpServerKinds[2];
std::string kind_name(const ::testing::TestParamInfo<FtpServerKind>& param);

struct FtpServerOptions {
    std::string misbehaviour = {};  // pyftpdlib only
    long max_rate = 0;              // bytes per second of every download; 0: no limit
};

class FtpServer {
public:
    // Serves root (created when missing) to kFtpUser / kFtpPassword on a free
    // port of 127.0.0.1; returns once it listens. A server that does not come
    // up fails the test and throws. A misbehaviour other than "" is one of
    // tools/ftpserver.py's --misbehave ways ("silent", "drop-data",
    // "dotdot-listing").
    explicit FtpServer(std::string root = "/tmp/ftproot", const std::string& misbehaviour = "");
    FtpServer(FtpServerKind kind, std::string root, const FtpServerOptions& options = {});
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    int port() const { return port_; }
    std::string address() const;  // "127.0.0.1:PORT", as ftpPath / ftpAddr start
    const std::string& root() const { return root_; }

    // What the server has logged so far (one line per session event and command).
    std::string log() const;

    // Ends the server and every session of it at once (SIGKILL), as a server
    // that died: from now on its port refuses connections.
    void stop_for_good();

    // Ends the server and its sessions as stop_for_good does, then starts it
    // again on the same port, as a server that was restarted: a fetch that
    // was under way finds it again when it reconnects.
    void restart();

    // Stops the server and its sessions (SIGSTOP) without closing anything:
    // connections are still taken by the system, and never answered.
    void freeze();

    // Writes a file of the served tree (folders made as needed).
    void put(const std::string& relative_path, const std::string& content) const;

private:
    void start(std::vector<std::string> args);

    std::vector<std::string> args_;
    std::string root_, dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Puts sim/ (zxwget, tickerd) first in PATH.
void use_sim_programs();

}  // namespace qvtest
