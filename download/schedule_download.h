// The schedule's downloads: the schedule file (download_schedulefile), its
// programs (download_programs), one program (download_oneprogram) and a
// virtual program (download_OneVirtualProgram), exported through qvagent.h.
// This header opens one part of them to the fuzz target: the schedule reader
// behind download_programs.
#pragma once

#include <functional>

#include "qvagent.h"

namespace qv {

struct ScheduleVisitor {
    std::function<void(const char* name)> ordinary;
    std::function<void(const RVN_Download_VirtualProgram_Param& program)> virtual_program;
};

// Loads the schedule at path and hands every Program with a "name" to the
// visitor, in document order. A virtual program's record is kept across the
// schedule as the format says (absent "ftpPath", "ftpUser", "ftpPwd" keep the
// previous program's values); a program with an attribute longer than its
// field is passed over with a line. False when the file cannot be loaded or
// has no root element.
bool read_schedule(const char* path, const ScheduleVisitor& visitor);

}  // namespace qv
