/*
 * Reads a file piece by piece, encodes each piece and hands it to the caller's send function, then
 * makes the closing call. The buffers pass from file to file, so each transfer must leave the
 * encoded text empty.
 */
#include "exchange/file_transfer.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/full_pause.h"
#include "qvagent.h"

namespace qv {

TransferBuffers::TransferBuffers()
    : read_(static_cast<char*>(node_malloc(static_cast<int>(kReadBufferBytes)))),
      encoded_(static_cast<char*>(node_malloc(static_cast<int>(kEncodedBufferBytes)))) {}

TransferBuffers::~TransferBuffers() {
    node_free(read_);
    node_free(encoded_);
}

bool transfer_file(File file, TransferBuffers& buffers, const PieceSender& send, bool pause_before_closing,
                   const char* name) {
    if (!file) return false;
    if (!buffers.usable()) {
        std::printf("[qvagent] out of memory, %s not sent\n", name != nullptr ? name : "");
        return false;
    }
    bool all_taken = true;
    int order = 1;
    for (;;) {
        // A 20000-byte file gives pieces of 8190, 8190 and 3620 bytes, orders 1 to 3.
        const size_t got = std::fread(buffers.read(), 1, kPieceBytes, file.get());
        if (got == 0) break;
        // The piece is text: it ends at its first zero byte, and "<?xml" is
        // looked for within that text.
        char* text = buffers.end_piece(got);
        if (char* declaration = std::strstr(text, "<?xml")) text = declaration;
        URLEncode(text, buffers.encoded());
        // The call stands left of && so that it is still made after an earlier piece failed.
        all_taken = send(order, buffers.encoded()) && all_taken;
        buffers.empty_encoded();
        ++order;
    }
    file.reset();
    if (pause_before_closing) pause_fully(1);
    // After an empty file this is the only call.
    return send(0, buffers.encoded()) && all_taken;
}

}  // namespace qv
