#include "download/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

namespace qv {
namespace {

std::vector<char*> argv_of(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// The program that execvp would run for name: a path as it stands, else the
// first executable regular file of that name in PATH. Found before fork, so
// that the child only calls async-signal-safe functions.
std::string program_path(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    const std::string dirs = path != nullptr ? path : "/bin:/usr/bin";
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        if (end == std::string::npos) return "";
        start = end + 1;
    }
}

}  // namespace

CommandEnd run_and_wait(const std::vector<std::string>& args) {
    if (args.empty()) return {false, 0};
    const std::string program = program_path(args[0]);
    if (program.empty()) return {false, 0};
    std::vector<char*> argv = argv_of(args);  // built before fork: the child only calls safe functions
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) return {false, 0};
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(127);  // the host died before the signal was set
        execve(program.c_str(), argv.data(), environ);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return {true, 0};
    }
    return {true, WIFSIGNALED(status) ? WTERMSIG(status) : 0};
}

namespace {

// In the child, before exec: only async-signal-safe calls.
void become_background_command() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (int number = 1; number < NSIG; ++number) {
        action.sa_handler = number == SIGINT || number == SIGQUIT ? SIG_IGN : SIG_DFL;
        sigaction(number, &action, nullptr);  // fails harmlessly for SIGKILL, SIGSTOP and the C library's own
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    const int null_input = open("/dev/null", O_RDONLY);
    if (null_input >= 0 && null_input != STDIN_FILENO) {
        dup2(null_input, STDIN_FILENO);
        close(null_input);
    } else if (null_input < 0) {
        close(STDIN_FILENO);
    }
}

}  // namespace

bool start_in_background(const std::vector<std::string>& args) {
    if (args.empty()) return false;
    std::vector<char*> argv = argv_of(args);  // built before fork: the child only calls exec and _exit
    const pid_t middle = fork();
    if (middle < 0) return false;
    if (middle == 0) {
        const pid_t program = fork();
        if (program == 0) {
            become_background_command();
            execvp(argv[0], argv.data());
            _exit(127);
        }
        _exit(program < 0 ? 1 : 0);
    }
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace qv
