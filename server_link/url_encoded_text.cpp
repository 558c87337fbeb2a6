// The serialiser of a file transfer's piece. The runtime's writer looks at
// every byte of a text for XML's sake, about half the cost of a whole log
// upload; a URL-encoded piece holds only letters, digits and "-_.+%", none of
// which XML escapes, so it goes out as it stands, with the same bytes the
// escaping writer would give. Any other text (an exported sender takes its
// data from the host) is written by the runtime as before.
#include <cstring>

#include "soapH.h"

namespace {

constexpr const char kUrlEncoderOutput[] =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_.+%";

}  // namespace

void soap_default_xsd__url_USCOREencoded(struct soap* soap, char** a) { soap_default_string(soap, a); }

void soap_serialize_xsd__url_USCOREencoded(struct soap* soap, char* const* a) { soap_serialize_string(soap, a); }

int soap_out_xsd__url_USCOREencoded(struct soap* soap, const char* tag, int id, char* const* a, const char* type) {
    const char* text = a != nullptr ? *a : nullptr;
    if (text != nullptr && *text != '\0') {
        const size_t length = std::strspn(text, kUrlEncoderOutput);
        if (text[length] == '\0') {
            if (soap_element_begin_out(soap, tag, 0, type) || soap_send_raw(soap, text, length) ||
                soap_element_end_out(soap, tag))
                return soap->error;
            return SOAP_OK;
        }
    }
    // Null, empty or other text: the runtime's own writing.
    return soap_out_string(soap, tag, id, a, type);
}

char** soap_in_xsd__url_USCOREencoded(struct soap* soap, const char* tag, char** a, const char* type) {
    return soap_in_string(soap, tag, a, type);
}
