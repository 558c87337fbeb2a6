// The upload state record as a damaged or hostile file may hold it: a record
// is accepted only at exactly 104 bytes with both texts terminated, and what
// is accepted is written back as the same bytes up to each terminator.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "exchange/upload_state.h"

namespace {

void check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "upload_state_fuzz: %s\n", what);
        std::abort();
    }
}

bool terminated(const uint8_t* at, size_t width) { return std::memchr(at, 0, width) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv::UploadState state{};
    const bool accepted = qv::decode_upload_state(data, size, &state);
    const bool whole = size == qv::kUploadStateBytes && terminated(data, 64) && terminated(data + 64, 32);
    check(accepted == whole, "accepted a damaged record or refused a whole one");

    // The same through the file reader.
    if (std::FILE* f = std::fopen("/tmp/fuzz_log.dat", "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        qv::UploadState from_file{};
        check(qv::read_upload_state("/tmp/fuzz_log.dat", &from_file) == accepted, "the file reader disagrees");
    }
    if (!accepted) return 0;

    check(std::strlen(state.deviceName) < 64 && std::strlen(state.serverAddress) < 32, "a text overran its field");
    unsigned char bytes[qv::kUploadStateBytes];
    qv::encode_upload_state(state, bytes);
    const size_t name = std::strlen(state.deviceName), server = std::strlen(state.serverAddress);
    check(std::memcmp(bytes, data, name) == 0 && bytes[name] == 0, "device name");
    check(std::memcmp(bytes + 64, data + 64, server) == 0 && bytes[64 + server] == 0, "server address");
    check(std::memcmp(bytes + 96, data + 96, 8) == 0, "time and index");
    for (size_t i = name; i < 64; ++i) check(bytes[i] == 0, "device name padding");
    for (size_t i = 64 + server; i < 96; ++i) check(bytes[i] == 0, "server address padding");
    return 0;
}
