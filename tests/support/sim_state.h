// Sets up the platform stand-ins (sim/) for a test: their state file and the
// file in which they record player control and event-log writes.
#pragma once

#include <string>
#include <vector>

namespace qvtest {

// The stand-ins' state file, and the record file that set_sim_record() sets up.
extern const char kSimStatePath[];   // /tmp/qv_sim_state
extern const char kSimRecordPath[];  // /tmp/qv_sim_record

// Writes text ("key = value" lines) as the state file and points QV_SIM_STATE
// at it; the next platform call sees it. The file is replaced in one step, so a
// call running meanwhile in another thread sees the old state or the new one.
void set_sim_state(const std::string& text);

// Points QV_SIM_RECORD at an empty record file.
void set_sim_record();

// The record file's lines, without their line feeds; empty when there is none.
std::vector<std::string> sim_record_lines();

}  // namespace qvtest
