// Development stand-in of the media chip's EEPROM reader: the bytes are the
// state file's eeprom.N keys; every byte the file does not set reads 0.
#pragma GCC visibility push(default)
#include "platform/vexocom.h"
#pragma GCC visibility pop

#include "sim_state.h"

extern "C" int sigma_read_eeprom(int address, int* value) {
    if (value == nullptr || address < 0 || address > 255) return -1;
    const qvsim::State s = qvsim::load_state("eeprom-sim");
    const auto& byte = s.eeprom[static_cast<std::size_t>(address)];
    *value = byte ? *byte : 0;
    return 0;
}
