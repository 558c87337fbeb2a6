// The sandbox's processes as /proc shows them: a process's descendants, and
// the fetch commands (sim/zxwget and the Wget it runs) still alive.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qvtest {

// The processes below root, by their parent numbers in /proc (also those
// that made themselves leaders of a session of their own).
std::vector<pid_t> descendants_of(pid_t root);

// The processes whose command line names the program: an argument equal to
// it, or ending in "/" + program (a script's path after its interpreter).
std::vector<pid_t> processes_running(const std::string& program);

// Every live sim/zxwget and every live Wget of either generation.
std::vector<pid_t> fetch_commands_running();

// Waits up to seconds for no fetch command to be alive; what is left then.
std::vector<pid_t> fetch_commands_left_after(int seconds);

}  // namespace qvtest
