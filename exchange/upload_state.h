// The upload state file of the full event-log upload: one record of 104
// bytes, integers little-endian, read and written field by field so that it
// is the same file on every architecture.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qv {

constexpr std::size_t kUploadStateBytes = 104;

struct UploadState {
    char deviceName[64];        // zero-padded, terminated
    char serverAddress[32];     // zero-padded, terminated
    std::int32_t updatedTime;   // seconds since 1970-01-01 UTC
    std::int32_t updatedIndex;  // ring slot at which the next full upload starts
};

// False for a record that is not exactly kUploadStateBytes long or whose text
// fields are not terminated within their widths: a damaged record.
bool decode_upload_state(const unsigned char* bytes, std::size_t size, UploadState* state);
void encode_upload_state(const UploadState& state, unsigned char (&bytes)[kUploadStateBytes]);

// False when the file is missing, not a regular file or damaged: read as no state file.
bool read_upload_state(const char* path, UploadState* state);
// Replaces the file in one step (see rewrite_file); false when it could not be written.
bool write_upload_state(const char* path, const UploadState& state);

}  // namespace qv
