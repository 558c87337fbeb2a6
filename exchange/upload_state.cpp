/*
 * Converts the upload state to and from its fixed 104-byte record, and loads and saves that record
 * as a file. Reading passes the file's bytes to the decoder, which checks the length and both
 * texts before it fills the caller's state. Writing encodes the whole record in memory first and
 * then hands it to rewrite_file. Both directions share the offsets below, so neither struct
 * padding nor the machine's byte order reaches the file.
 */
#include "exchange/upload_state.h"

#include <cstring>

#include "platform/atomic_rewrite.h"
#include "platform/regular_file.h"

namespace qv {
namespace {

// Each offset is the previous one plus that field's width: 0 + 64 = 64, 64 + 32 = 96, 96 + 4 =
// 100, and 100 + 4 gives kUploadStateBytes. A changed width moves all that follows it.
constexpr std::size_t kDeviceNameAt = 0;
constexpr std::size_t kServerAddressAt = 64;
constexpr std::size_t kUpdatedTimeAt = 96;
constexpr std::size_t kUpdatedIndexAt = 100;

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would not fit
// when shifted by 24. The bytes 2C 01 00 00 give 300.
std::int32_t get_le32(const unsigned char* at) {
    const std::uint32_t value = static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
                                static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
    return static_cast<std::int32_t>(value);
}

// Shifting the unsigned form keeps negative values exact: -2 is stored as FE FF FF FF and read
// back as -2.
void put_le32(unsigned char* at, std::int32_t signed_value) {
    const std::uint32_t value = static_cast<std::uint32_t>(signed_value);
    at[0] = static_cast<unsigned char>(value);
    at[1] = static_cast<unsigned char>(value >> 8);
    at[2] = static_cast<unsigned char>(value >> 16);
    at[3] = static_cast<unsigned char>(value >> 24);
}

// N comes from the field, so a text must end within its own width: at most 63 characters for the
// name and 31 for the address.
template <std::size_t N>
bool get_text(const unsigned char* at, char (&field)[N]) {
    if (std::memchr(at, 0, N) == nullptr) return false;
    std::memcpy(field, at, N);
    return true;
}

}  // namespace

bool decode_upload_state(const unsigned char* bytes, std::size_t size, UploadState* state) {
    if (bytes == nullptr || state == nullptr || size != kUploadStateBytes) return false;
    // Decoding into a local leaves the caller's state untouched when a text is rejected.
    UploadState decoded{};
    if (!get_text(bytes + kDeviceNameAt, decoded.deviceName) ||
        !get_text(bytes + kServerAddressAt, decoded.serverAddress))
        return false;
    decoded.updatedTime = get_le32(bytes + kUpdatedTimeAt);
    decoded.updatedIndex = get_le32(bytes + kUpdatedIndexAt);
    *state = decoded;
    return true;
}

void encode_upload_state(const UploadState& state, unsigned char (&bytes)[kUploadStateBytes]) {
    // Clearing first supplies the terminators: an unterminated 64-byte name is stored as 63
    // characters and a zero, which the decoder accepts.
    std::memset(bytes, 0, sizeof bytes);
    // Only the terminated text goes in; the rest of each field stays zero.
    std::memcpy(bytes + kDeviceNameAt, state.deviceName, strnlen(state.deviceName, sizeof state.deviceName - 1));
    std::memcpy(bytes + kServerAddressAt, state.serverAddress,
                strnlen(state.serverAddress, sizeof state.serverAddress - 1));
    put_le32(bytes + kUpdatedTimeAt, state.updatedTime);
    put_le32(bytes + kUpdatedIndexAt, state.updatedIndex);
}

bool read_upload_state(const char* path, UploadState* state) {
    File file = open_regular_file(path);
    if (!file) return false;
    // One byte more than a record, so that a long file is told from a whole one.
    unsigned char bytes[kUploadStateBytes + 1];
    // With an element size of 1 the result counts bytes, so a file of 103 bytes gives 103 and a
    // longer one 105; both are refused.
    const std::size_t got = std::fread(bytes, 1, sizeof bytes, file.get());
    return decode_upload_state(bytes, got, state);
}

bool write_upload_state(const char* path, const UploadState& state) {
    unsigned char bytes[kUploadStateBytes];
    encode_upload_state(state, bytes);
    // A short write makes the callback return false, which tells rewrite_file that the new content
    // is incomplete.
    return rewrite_file(path,
                        [&](std::FILE* file) { return std::fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes; });
}

}  // namespace qv
