// A real FTP server (tools/ftpserver.py, Debian's pyftpdlib) per instance,
// serving a tree that the test writes to one user, on loopback, in active
// and passive mode; and the fetch command stand-in (sim/zxwget) put first in
// PATH so that the library's downloads reach it through GNU Wget.
#pragma once

#include <sys/types.h>

#include <string>

namespace qvtest {

// The download tests' password: blanks, both quotes, a backslash and a semicolon.
extern const char kFtpUser[];      // "player"
extern const char kFtpPassword[];  // "s3cr et \"q\" 'x' \\ ;rm -rf"

class FtpServer {
public:
    // Serves root (created when missing) to kFtpUser / kFtpPassword on a free
    // port of 127.0.0.1; returns once it listens. A server that does not come
    // up fails the test and throws. A misbehaviour other than "" is one of
    // tools/ftpserver.py's --misbehave ways ("silent", "drop-data",
    // "dotdot-listing").
    explicit FtpServer(std::string root = "/tmp/ftproot", const std::string& misbehaviour = "");
    ~FtpServer();
    FtpServer(const FtpServer&) = delete;
    FtpServer& operator=(const FtpServer&) = delete;

    int port() const { return port_; }
    std::string address() const;  // "127.0.0.1:PORT", as ftpPath / ftpAddr start
    const std::string& root() const { return root_; }

    // What the server has logged so far (one line per session event and command).
    std::string log() const;

    // Writes a file of the served tree (folders made as needed).
    void put(const std::string& relative_path, const std::string& content) const;

private:
    std::string root_, dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

// Puts sim/ (zxwget, tickerd) first in PATH.
void use_sim_programs();

}  // namespace qvtest
