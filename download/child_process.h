// Starting outside programs with an argument list: no shell ever sees a value.
#pragma once

#include <string>
#include <vector>

namespace qv {

// Runs args[0] (looked up in PATH) with exactly these arguments and waits for
// it to end; false when it could not be started. The exit status is not used.
bool run_and_wait(const std::vector<std::string>& args);

// Starts args[0] in the background without waiting for it, as a
// non-interactive shell starts "COMMAND &": standard input from /dev/null,
// SIGINT and SIGQUIT ignored, every other signal at its default, no signal
// blocked; the other descriptors as the host's. The program is handed to
// init (double fork), so it never lingers as a zombie of the host.
bool start_in_background(const std::vector<std::string>& args);

}  // namespace qv
