// The player's system disk: where it is mounted, and the root that the
// downloads and the schedule upload take from QV_SYSTEM_PATH.
#pragma once

namespace qv {

// A macro, so that a folder below it is one literal too.
#define QV_SYSTEM_DISK "/mnt/system"
constexpr char kSystemDisk[] = QV_SYSTEM_DISK;

// QV_SYSTEM_PATH; null when it is not set.
const char* system_root();

// QV_SYSTEM_PATH; null when it is not set, after the refusal line
// "Debug:OPERATION() refused: QV_SYSTEM_PATH is not set\n": a path under
// "(null)" would land in the host's working directory.
const char* system_root_or_refuse(const char* operation);

}  // namespace qv
