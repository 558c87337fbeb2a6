// A file transfer: the file sent piece by piece, each piece URL-encoded in
// one heartbeat call with PackageOrder 1, 2, ..., then a closing call with
// PackageOrder 0 and empty data. The event-log uploads and the schedule
// upload both send their files through transfer_file.
#pragma once

#include <cstddef>
#include <functional>

#include "platform/regular_file.h"

namespace qv {

constexpr std::size_t kPieceBytes = 8190;
constexpr std::size_t kReadBufferBytes = kPieceBytes + 2;
// Holds the worst case, every byte of a piece as "%xx", and the terminator.
constexpr std::size_t kEncodedBufferBytes = 3 * kPieceBytes + 1;

// The read and encoded buffers of one upload, allocated once for all its
// files (zero-filled, node_malloc) and always released. Each holds a text
// that ends at its terminator, so emptying one takes a single byte: a piece
// of 8190 bytes and its encoding are never cleared byte by byte.
class TransferBuffers {
public:
    TransferBuffers();
    ~TransferBuffers();
    TransferBuffers(const TransferBuffers&) = delete;
    TransferBuffers& operator=(const TransferBuffers&) = delete;

    bool usable() const { return read_ != nullptr && encoded_ != nullptr; }
    char* read() { return read_; }
    char* encoded() { return encoded_; }
    // The piece read: its text ends at its first zero byte or after the bytes read.
    char* end_piece(std::size_t read) {
        read_[read] = '\0';
        return read_;
    }
    // The encoder appends to what the buffer holds: nothing, after this.
    void empty_encoded() { encoded_[0] = '\0'; }

private:
    char* read_;
    char* encoded_;
};

// Sends one call: the piece number (0 for the closing call) and the encoded
// text; true when the server took it.
using PieceSender = std::function<bool(int order, char* encoded)>;

// Sends the open file: each piece of at most kPieceBytes starts at its first
// "<?xml" when it holds one and ends at its first zero byte. Closes the file,
// waits one second when pause_before_closing is set, then makes the closing call.
// Without buffers (memory short) nothing is sent, and a line naming the file says so.
// True when every call of the transfer was taken; a failed call does not stop
// the transfer, the server keeps whatever arrives.
bool transfer_file(File file, TransferBuffers& buffers, const PieceSender& send, bool pause_before_closing,
                   const char* name);

}  // namespace qv
