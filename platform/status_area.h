// Flag bytes of the platform's shared status area: a single use attaches the
// area, copies one byte and detaches it again; StatusArea holds one
// attachment over several uses.
#pragma once

#include "platform/vexocom.h"

namespace qv {

// One attachment of the area, released on every path.
class StatusArea {
public:
    StatusArea() { VexoCom_ShmInit(QV_SHM_STATUS_KEY, QV_SHM_STATUS_SIZE, &handle_); }
    ~StatusArea() { VexoCom_ShmRelease(1, &handle_); }
    StatusArea(const StatusArea&) = delete;
    StatusArea& operator=(const StatusArea&) = delete;

    unsigned char get(int offset) {
        unsigned char value = 0;
        VexoCom_ShmGetData(&value, 1, offset, &handle_);
        return value;
    }
    void put(int offset, unsigned char value) { VexoCom_ShmPutData(&value, 1, offset, &handle_); }

private:
    int handle_ = -1;  // no attachment yet: the value that a released handle holds
};

// 0 when the area cannot be attached or read.
inline unsigned char read_status_byte(int offset) { return StatusArea().get(offset); }

inline void write_status_byte(int offset, unsigned char value) { StatusArea().put(offset, value); }

}  // namespace qv
