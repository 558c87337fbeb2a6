// The download targets write and read the player's fixed paths, so they run
// only inside the sandbox of fuzz/run.sh; there they get the system path and
// the staging directory that the downloads expect.
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

inline void enter_player_staging(const char* target) {
    const char* sandbox = std::getenv("QV_SANDBOX");
    if (sandbox == nullptr || std::strcmp(sandbox, "1") != 0) {
        std::fprintf(stderr, "%s: run me through fuzz/run.sh (inside tools/sandbox.sh)\n", target);
        std::exit(2);
    }
    setenv("QV_SYSTEM_PATH", "/mnt/system", 1);
    mkdir("/mnt/system/upgrade", 0755);
    mkdir("/mnt/system/upgrade/stemp", 0755);
}
