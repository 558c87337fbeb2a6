#include "download/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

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

bool wait_for(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

}  // namespace

bool run_and_wait(const std::vector<std::string>& args) {
    if (args.empty()) return false;
    std::vector<char*> argv = argv_of(args);
    pid_t pid = -1;
    // posix_spawnp: safe beside the resume thread, unlike fork with a lock held elsewhere.
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return false;
    return wait_for(pid);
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
