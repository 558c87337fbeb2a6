// The player's device name, as every report entry point fetches it: a
// 64-byte buffer cleared to zero and filled by the platform.
#pragma once

#include "platform/vexocom.h"

namespace qv {

struct DeviceName {
    char text[64] = {};
    DeviceName() { VexoCom_GetDeviceName(text); }
};

}  // namespace qv
