// The serialiser of a file transfer's piece. The runtime's writer looks at
// every byte of a text for XML's sake, about half the cost of a whole log
// upload; a URL-encoded piece holds only letters, digits and "-_.+%", none of
// which XML escapes, so it goes out as it stands, with the same bytes the
// escaping writer would give. A piece the library encoded itself is known to
// be such; a host's text (an exported sender takes its data from the host) is
// looked at, and written by the runtime as before unless it is one too.
#include <cstring>

#include "server_link/bounded_transport.h"
#include "server_link/url_encoded_text.h"
#include "soapH.h"

namespace {

// The bytes the URL encoder writes: letters, digits and "-_.+%".
struct EncoderOutput {
    bool holds[256];
    constexpr EncoderOutput() : holds() {
        for (int c = 0; c < 256; ++c) holds[c] = qv::is_url_encoded_byte(c);
    }
};

constexpr EncoderOutput kEncoderOutput;

// Whether the n bytes of text are all the encoder's, four at a time.
bool encoder_output_only(const char* text, size_t n) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
    const bool* holds = kEncoderOutput.holds;
    size_t i = 0;
    for (; i + 4 <= n; i += 4)
        if (!(holds[s[i]] & holds[s[i + 1]] & holds[s[i + 2]] & holds[s[i + 3]])) return false;
    for (; i < n; ++i)
        if (!holds[s[i]]) return false;
    return true;
}

}  // namespace

void soap_default_xsd__url_USCOREencoded(struct soap* soap, char** a) { soap_default_string(soap, a); }

void soap_serialize_xsd__url_USCOREencoded(struct soap* soap, char* const* a) { soap_serialize_string(soap, a); }

int soap_out_xsd__url_USCOREencoded(struct soap* soap, const char* tag, int id, char* const* a, const char* type) {
    const char* text = a != nullptr ? *a : nullptr;
    if (text != nullptr && *text != '\0') {
        const size_t length = std::strlen(text);
        if (text == qv::transport(soap).library_encoded || encoder_output_only(text, length)) {
            if (soap_element_begin_out(soap, tag, 0, type)) return soap->error;
            qv::note_encoder_bytes(soap, length);
            if (soap_send_raw(soap, text, length) || soap_element_end_out(soap, tag)) return soap->error;
            return SOAP_OK;
        }
    }
    // Null, empty or other text: the runtime's own writing.
    return soap_out_string(soap, tag, id, a, type);
}

char** soap_in_xsd__url_USCOREencoded(struct soap* soap, const char* tag, char** a, const char* type) {
    return soap_in_string(soap, tag, a, type);
}
