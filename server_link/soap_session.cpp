#include "server_link/soap_session.h"

#include "server_link/bounded_transport.h"
#include "server_link/http_head.h"
#include "server_link/namespaces.h"

namespace qv {

__attribute__((weak)) AttemptLimits attempt_limits() { return kFieldLimits; }

void store_whole_request(struct soap* soap) { soap->omode = (soap->omode & ~SOAP_IO) | SOAP_IO_STORE; }

SoapSession::SoapSession(const AttemptLimits& limits) {
    transport_.limits = limits;
    soap_init(&soap_);
    soap_set_namespaces(&soap_, heartbeat_namespaces);
    // Outgoing text goes out byte for byte (what is not UTF-8, or no
    // character of XML, is mended as the request leaves, in post_header). A reply's text keeps its UTF-8
    // sequences; other bytes in it arrive re-encoded as if Latin-1, and a NUL
    // ends the text there.
    soap_set_imode(&soap_, SOAP_C_UTFSTRING);
    soap_set_omode(&soap_, SOAP_C_UTFSTRING);
    // A text buffer given twice is written twice, never as id/href: a
    // document/literal server would not resolve the reference.
    soap_set_omode(&soap_, SOAP_XML_TREE);
    // The request is serialised once, into store, and sent with its length
    // known: without this the runtime serialises it twice (once to count).
    store_whole_request(&soap_);
    soap_.socket_flags = MSG_NOSIGNAL;
    soap_.user = &transport_;
    soap_.fconnect = connect_to_server;
    soap_.fsend = send_bytes;
    soap_.frecv = receive_bytes;
    soap_.fshutdownsocket = no_shutdown;
    bound_replies();
}

void SoapSession::bound_replies() {
    soap_.recv_maxlength = kReplyMaxBytes;
    soap_.maxlength = kReplyMaxText;
    soap_.maxlevel = kReplyMaxDepth;
    soap_.maxoccurs = kReplyMaxItems;
    transport_.parse_header = soap_.fparsehdr;
    soap_.fparsehdr = parse_header;
    transport_.post_header = soap_.fpost;
    soap_.fpost = post_header;
    transport_.parse_head = soap_.fparse;
    soap_.fparse = parse_head;
}

SoapSession::~SoapSession() {
    soap_destroy(&soap_);
    soap_end(&soap_);
    soap_done(&soap_);
}

}  // namespace qv
