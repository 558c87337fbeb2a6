// Single flag bytes of the platform's shared status area: every use attaches
// the area, copies one byte and detaches it again.
#pragma once

#include "platform/vexocom.h"

namespace qv {

// 0 when the area cannot be attached or read.
inline unsigned char read_status_byte(int offset) {
    unsigned char value = 0;
    int handle = -1;
    VexoCom_ShmInit(QV_SHM_STATUS_KEY, QV_SHM_STATUS_SIZE, &handle);
    VexoCom_ShmGetData(&value, 1, offset, &handle);
    VexoCom_ShmRelease(1, &handle);
    return value;
}

inline void write_status_byte(int offset, unsigned char value) {
    int handle = -1;
    VexoCom_ShmInit(QV_SHM_STATUS_KEY, QV_SHM_STATUS_SIZE, &handle);
    VexoCom_ShmPutData(&value, 1, offset, &handle);
    VexoCom_ShmRelease(1, &handle);
}

}  // namespace qv
