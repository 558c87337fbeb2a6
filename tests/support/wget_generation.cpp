/*
 * Maps each Wget generation to its program, its labels and its expected results, and builds the
 * parameter list for download tests. Whether a generation can run is checked on the file system at
 * each call, and choosing one sets an environment variable that later child processes inherit.
 */
#include "support/wget_generation.h"

#include <stdlib.h>
#include <unistd.h>

#include <ostream>

namespace qvtest {

const WgetGeneration kWgetGenerations[2] = {WgetGeneration::Wget121, WgetGeneration::Wget110};

const char* name_of(WgetGeneration generation) { return generation == WgetGeneration::Wget110 ? "wget110" : "wget121"; }

std::string wget_program(WgetGeneration generation) {
    const std::string program = generation == WgetGeneration::Wget110 ? QV_WGET110 : "/usr/bin/wget";
    // A path that is missing or not executable gives the same empty result as a build without one.
    return !program.empty() && access(program.c_str(), X_OK) == 0 ? program : "";
}

bool use_wget(WgetGeneration generation) {
    const std::string program = wget_program(generation);
    if (program.empty()) return false;
    setenv("QV_WGET", program.c_str(), 1);
    return true;
}

std::string why_missing(WgetGeneration generation) {
    if (generation == WgetGeneration::Wget121) return "Wget 1.21 skipped: /usr/bin/wget is not installed";
    if (std::string(QV_WGET110).empty())
        return "Wget 1.10 skipped: its source " QV_WGET110_ARCHIVE " is absent from this clone";
    return "Wget 1.10 skipped: " QV_WGET110 " was not built";
}

int count_of_failed_fetch(WgetGeneration generation) { return generation == WgetGeneration::Wget110 ? 0 : -1; }

std::vector<FetchSetup> fetch_setups(const std::vector<FtpServerKind>& servers) {
    std::vector<FetchSetup> setups;
    // Two servers give four setups: the first server with 1.21, then with 1.10, then the second
    // likewise.
    for (FtpServerKind server : servers)
        for (WgetGeneration wget : kWgetGenerations) setups.push_back({server, wget});
    return setups;
}

std::string setup_name(const ::testing::TestParamInfo<FetchSetup>& param) {
    // GoogleTest allows only letters, digits and underscores in such names, hence no space as in
    // PrintTo.
    return std::string(name_of(param.param.server)) + "_" + name_of(param.param.wget);
}

void PrintTo(const FetchSetup& setup, std::ostream* os) { *os << name_of(setup.server) << " " << name_of(setup.wget); }

}  // namespace qvtest
