// The player's software versions as the firmware reports send them: the
// system version text and the kernel and loader numbers as "V<major>.<minor>",
// each in a 64-byte buffer cleared to zero.
#pragma once

#include <cstdio>

#include "platform/vexocom.h"

namespace qv {

struct FirmwareVersions {
    char system[64] = {};
    char kernel[64] = {};
    char loader[64] = {};
    FirmwareVersions() {
        int kernel_major = 0, kernel_minor = 0, loader_major = 0, loader_minor = 0;
        VexoCom_GetFWVersion(system);
        VexoCom_GetKernelVersion(&kernel_major, &kernel_minor);
        VexoCom_GetLoaderVersion(&loader_major, &loader_minor);
        std::snprintf(kernel, sizeof kernel, "V%d.%d", kernel_major, kernel_minor);
        std::snprintf(loader, sizeof loader, "V%d.%d", loader_major, loader_minor);
    }
};

}  // namespace qv
