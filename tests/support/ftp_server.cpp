/*
 * Runs an FTP server as a child process for each object. The constructor makes a private directory
 * under /tmp, writes the password there and builds a command line; start() forks, executes it and
 * polls the port file until a port number appears. restart() keeps the directory and the port but
 * gets a new process. The destructor ends the processes before it removes the directory they write
 * to.
 */
#include "support/ftp_server.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/processes.h"

namespace qvtest {

const char kFtpUser[] = "player";
const char kFtpPassword[] = "s3cr et \"q\" 'x' \\ ;rm -rf";

namespace {
using Clock = std::chrono::steady_clock;
}

const FtpServerKind kFtpServerKinds[2] = {FtpServerKind::Pyftpdlib, FtpServerKind::Vsftpd};

const char* name_of(FtpServerKind kind) {
    switch (kind) {
        case FtpServerKind::Vsftpd: return "vsftpd";
        case FtpServerKind::PureFtpd: return "pureftpd";
        case FtpServerKind::Pyftpdlib: break;
    }
    return "pyftpdlib";
}

std::string kind_name(const ::testing::TestParamInfo<FtpServerKind>& param) { return name_of(param.param); }

FtpServer::FtpServer(std::string root, const std::string& misbehaviour)
    : FtpServer(FtpServerKind::Pyftpdlib, std::move(root), FtpServerOptions{misbehaviour}) {}

FtpServer::FtpServer(FtpServerKind kind, std::string root, const FtpServerOptions& options) : root_(std::move(root)) {
    std::filesystem::create_directories(root_);
    char pattern[] = "/tmp/qv-ftpserver.XXXXXX";
    if (!mkdtemp(pattern)) {
        ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        throw std::runtime_error("ftp server: no directory");
    }
    dir_ = pattern;
    // The password travels in a file, so the argument list holds only its path and needs no
    // quoting.
    const std::string password_file = dir_ + "/password";
    write_file(password_file, kFtpPassword);
    std::vector<std::string> args;
    if (kind != FtpServerKind::Pyftpdlib) {
        if (!options.misbehaviour.empty()) {
            ADD_FAILURE() << name_of(kind) << " has no misbehaviour";
            throw std::runtime_error("ftp server: no such misbehaviour");
        }
        const std::string launcher = std::string(QV_SOURCE_DIR "/tests/support/") +
                                     (kind == FtpServerKind::Vsftpd ? "vsftpd_server.py" : "pureftpd_server.py");
        args = {QV_FTP_PYTHON, "-I", launcher, "--dir", dir_};
    } else {
        args = {QV_FTP_PYTHON, "-I", QV_SOURCE_DIR "/tools/ftpserver.py"};
        if (!options.misbehaviour.empty()) args.insert(args.end(), {"--misbehave", options.misbehaviour});
    }
    args.insert(args.end(),
                {"--root", root_, "--user", kFtpUser, "--password-file", password_file, "--port-file", dir_ + "/port"});
    if (options.max_rate > 0) args.insert(args.end(), {"--max-rate", std::to_string(options.max_rate)});
    start(std::move(args));
}

void FtpServer::restart() {
    const int port = port_;
    stop_for_good();
    std::vector<std::string> args = args_;
    args.insert(args.end(), {"--port", std::to_string(port)});
    // start() takes a complete port file as proof that the server listens, so the old process's
    // file must go first, or start() would return too early.
    unlink((dir_ + "/port").c_str());
    start(std::move(args));
}

void FtpServer::start(std::vector<std::string> args) {
    // Only the first start stores the arguments. A restart passes args_ plus "--port"; storing
    // that list would add one more pair at each further restart.
    if (args_.empty()) args_ = args;
    const std::string port_file = dir_ + "/port";
    const std::string log_file = dir_ + "/server.log";
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int log_fd = open(log_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // A process group of its own: stopping the server ends its sessions too.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // A parent that died between fork and prctl would never trigger the death signal; the
        // changed parent id reveals that case.
        if (getppid() != parent) _exit(1);
        dup2(log_fd, 1);
        dup2(log_fd, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Set in parent and child alike, since either may run first and a later kill(-pid_) needs the
    // group to exist.
    if (pid_ > 0) setpgid(pid_, pid_);
    close(log_fd);
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    for (;;) {
        const std::string text = read_file(port_file);
        // The final line feed marks a completely written number: "2121\n" is accepted, while "21"
        // leads to another poll.
        if (!text.empty() && text.back() == '\n' && (port_ = std::atoi(text.c_str())) > 0) return;
        int status = 0;
        if (pid_ < 0 || waitpid(pid_, &status, WNOHANG) == pid_ || Clock::now() > deadline) {
            ADD_FAILURE() << "FTP server did not start:\n" << read_file(log_file);
            if (pid_ > 0) kill(-pid_, SIGKILL);
            pid_ = -1;
            throw std::runtime_error("ftp server: not listening");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void FtpServer::freeze() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGSTOP);
    // The group signal misses a descendant that moved to another process group, hence the second
    // pass over the process tree.
    for (pid_t pid : descendants_of(pid_)) kill(pid, SIGSTOP);
}

void FtpServer::stop_for_good() {
    if (pid_ <= 0) return;
    // Frozen first, so that no new session starts while they are ended.
    kill(-pid_, SIGSTOP);
    for (pid_t pid : descendants_of(pid_)) kill(pid, SIGSTOP);
    // The descendants are killed before the server itself: once it is dead they get another parent
    // and can no longer be found from pid_.
    for (pid_t pid : descendants_of(pid_)) kill(pid, SIGKILL);
    kill(-pid_, SIGKILL);
    int status = 0;
    // SIGKILL ends even a stopped process, so this wait returns, and it reaps the child.
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

FtpServer::~FtpServer() {
    stop_for_good();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::string FtpServer::address() const { return "127.0.0.1:" + std::to_string(port_); }

std::string FtpServer::log() const {
    // A log that the running kind does not write reads as empty, so the sum works for each kind.
    return read_file(dir_ + "/server.log") + read_file(dir_ + "/vsftpd.log") + read_file(dir_ + "/pureftpd.log");
}

void FtpServer::put(const std::string& relative_path, const std::string& content) const {
    const std::filesystem::path path = std::filesystem::path(root_) / relative_path;
    std::filesystem::create_directories(path.parent_path());
    write_file(path.string(), content);
}

void use_sim_programs() {
    const char* path = std::getenv("PATH");
    const std::string sim = QV_SOURCE_DIR "/sim";
    // Changes the whole test program's environment, which processes started later inherit.
    setenv("PATH", (sim + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
}

}  // namespace qvtest
