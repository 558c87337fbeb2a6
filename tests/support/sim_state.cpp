#include "support/sim_state.h"

#include "support/files.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace qvtest {

const char kSimStatePath[] = "/tmp/qv_sim_state";
const char kSimRecordPath[] = "/tmp/qv_sim_record";

void set_sim_state(const std::string& text) {
    const std::string fresh = std::string(kSimStatePath) + ".new";
    if (!write_file(fresh, text)) throw std::runtime_error("cannot write " + fresh);
    // Source and target share a directory, hence a file system, which rename needs to replace the
    // file whole.
    if (std::rename(fresh.c_str(), kSimStatePath) != 0)
        throw std::runtime_error(std::string("cannot replace ") + kSimStatePath);
    ::setenv("QV_SIM_STATE", kSimStatePath, 1);
}

void set_sim_record() {
    if (!write_file(kSimRecordPath, "")) throw std::runtime_error(std::string("cannot write ") + kSimRecordPath);
    ::setenv("QV_SIM_RECORD", kSimRecordPath, 1);
}

std::vector<std::string> sim_record_lines() {
    std::vector<std::string> lines;
    std::ifstream in(kSimRecordPath, std::ios::binary);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace qvtest
