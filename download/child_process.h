// Starting outside programs with an argument list: no shell ever sees a value.
#pragma once

#include <string>
#include <vector>

namespace qv {

// How a command that was waited for ended.
struct CommandEnd {
    bool started;  // false: it could not be started (not found, no process)
    int signal;    // the signal that ended it, 0 when it exited
};

// Runs args[0] (looked up in PATH) with exactly these arguments and waits for
// it to end. The command dies with the process that started it (SIGKILL as
// its parent-death signal), so it never goes on writing after its host is
// gone. That signal follows the thread that forked, which is the one waiting
// here until the command has ended.
CommandEnd run_and_wait(const std::vector<std::string>& args);

// Starts args[0] in the background without waiting for it, as a
// non-interactive shell starts "COMMAND &": standard input from /dev/null,
// SIGINT and SIGQUIT ignored, every other signal at its default, no signal
// blocked; the other descriptors as the host's. The program is handed to
// init (double fork), so it never lingers as a zombie of the host.
bool start_in_background(const std::vector<std::string>& args);

}  // namespace qv
