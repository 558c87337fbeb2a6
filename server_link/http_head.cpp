// The HTTP head of an attempt: the request's, written here for the plain
// POST every heartbeat call makes, and the reply's, read within the reply
// limits.
#include "server_link/http_head.h"

#include <cstring>

#include <strings.h>

#include "server_link/bounded_transport.h"

namespace qv {
namespace {

// The request's HTTP header, byte for byte what the runtime's own writer
// makes for a plain SOAP 1.1 POST without proxy, credentials or keep-alive,
// put together in one buffer and handed over in one piece: the runtime
// formats each line with a print and sends it in several calls, which cost
// more than the rest of the request's header work. Anything else (and any
// line break in a value, which the runtime drops) goes to the runtime's writer.
class HeaderText {
public:
    // A fixed text, in one copy of a length known here.
    template <size_t N>
    void add(const char (&text)[N]) {
        add_bytes(text, N - 1);
    }
    // A value, byte by byte and checked as it goes: the values are short,
    // and a strpbrk, a strlen and a memcpy call cost more than the copy on
    // the player's core.
    void add_value(const char* s) {
        char* out = text_ + length_;
        for (; *s != '\0'; ++out, ++s) {
            if (out == text_ + sizeof text_ || *s == '\r' || *s == '\n') {
                failed_ = true;
                return;
            }
            *out = *s;
        }
        length_ = static_cast<size_t>(out - text_);
    }
    void add_bytes(const char* s, size_t n) {
        if (n > sizeof text_ - length_) {
            failed_ = true;
            return;
        }
        std::memcpy(text_ + length_, s, n);
        length_ += n;
    }
    // In the machine's word where the value fits: 64-bit division is a
    // library call on the player's 32-bit core.
    void add_number(unsigned long long value) {
        char digits[24];
        char* d = digits + sizeof digits;
        for (; value > 0xFFFFFFFFu; value /= 10) *--d = static_cast<char>('0' + value % 10);
        auto word = static_cast<unsigned long>(value);
        do {
            *--d = static_cast<char>('0' + word % 10);
            word /= 10;
        } while (word != 0);
        add_bytes(d, static_cast<size_t>(digits + sizeof digits - d));
    }
    // Too long, or a value with a line break.
    bool failed() const { return failed_; }
    const char* text() const { return text_; }
    size_t length() const { return length_; }

private:
    char text_[1024];
    size_t length_ = 0;
    bool failed_ = false;
};

bool plain_post(const struct soap* soap, const char* endpoint, const char* host, const char* path, const char* action) {
    return soap->status == SOAP_POST && soap->version == 1 && endpoint != nullptr &&
           std::strncmp(endpoint, "http://", 7) == 0 && soap->proxy_host == nullptr && soap->origin == nullptr &&
           soap->bearer == nullptr && !(soap->userid && soap->passwd) && !(soap->proxy_userid && soap->proxy_passwd) &&
           soap->http_extra_header == nullptr && soap->http_content == nullptr && soap->keep_alive == 0 &&
           (soap->mode & (SOAP_ENC_DIME | SOAP_ENC_MIME | SOAP_ENC_MTOM)) == 0 && (soap->imode & SOAP_ENC_MTOM) == 0 &&
           (soap->omode & SOAP_IO) != SOAP_IO_CHUNK && host != nullptr && std::strchr(host, ':') == nullptr &&
           path != nullptr && action != nullptr && soap->http_version != nullptr;
}

}  // namespace

// A Content-Length that is not a number of at most kReplyMaxBytes refuses
// the reply as soon as the header is seen: nothing more is read.
//
// The three headers of an ordinary reply, in the form the server sends them,
// are taken in here with exactly the runtime's own effect (its parser tries
// every header name it knows on each line, at a cost above the rest of the
// reply's header work); every other line, and every other value, goes to the
// runtime's parser.
int parse_header(struct soap* soap, const char* key, const char* value) {
    Transport& t = transport(soap);
    if (key == nullptr || value == nullptr) return t.parse_header(soap, key, value);
    // Neither name is one that the runtime would take for Content-Length.
    if (strcasecmp(key, "Content-Type") == 0) {
        if (strcasecmp(value, "text/xml; charset=utf-8") == 0) {
            // No DIME, no MIME boundary, no action: the runtime keeps only the text.
            soap->http_content = soap_strdup(soap, value);
            return SOAP_OK;
        }
    } else if (strcasecmp(key, "Connection") == 0) {
        if (strcasecmp(value, "close") == 0) {
            soap->keep_alive = 0;
            return SOAP_OK;
        }
    } else if ((key[0] == 'C' || key[0] == 'c') && soap_tag_cmp(key, "Content-Length") == 0) {
        size_t length = 0;
        bool number = *value != '\0';
        for (const char* c = value; *c && number; ++c) {
            number = *c >= '0' && *c <= '9' && length <= kReplyMaxBytes;
            length = length * 10 + static_cast<size_t>(*c - '0');
        }
        if (!number || length > kReplyMaxBytes) {
            // What is buffered beyond this line is dropped too: the reply
            // ends here, short, and the attempt fails as too long. The
            // runtime never sees the value: it would read "-1" or digits
            // followed by other bytes as a length to allocate for the body
            // of an HTTP error.
            t.refused = true;
            soap->buflen = soap->bufidx;
            return SOAP_OK;
        }
        if (strcasecmp(key, "Content-Length") == 0) {
            soap->length = length;
            if (length == 0) soap->body = 0;
            return SOAP_OK;
        }
    }
    return t.parse_header(soap, key, value);
}

// A reply begins with a status line and its three-digit code. The runtime,
// which also serves, takes a request line ("POST /path HTTP/1.1") there as a
// request to handle, and passes a code of 1000 or more (its own range) on as
// if it were no error at all: neither is a reply, and the attempt fails.
int parse_head(struct soap* soap) {
    const int rc = transport(soap).parse_head(soap);
    if (soap->status >= SOAP_POST) return soap->error = SOAP_HTTP_METHOD;
    if (soap->status >= SOAP_STOP) return soap->error = SOAP_HTTP_ERROR;
    return rc;
}

// The request's header and its stored body leave together. The body is
// mended here, once for every text of every sender, before its length goes
// into the header.
int post_header(struct soap* soap, const char* endpoint, const char* host, int port, const char* path,
                const char* action, ULONG64 count) {
    Transport& t = transport(soap);
    // Every attempt stores its request (store_whole_request): the runtime
    // passes the stored length here.
    const bool stored = soap->blist != nullptr && soap->blist->size == count;
    StoredBody body;
    ULONG64 length = count;
    if (stored) {
        if (prepare_body(soap, &body) != SOAP_OK) return soap->error;
        length = body.length;
    }
    int rc;
    if (plain_post(soap, endpoint, host, path, action)) {
        HeaderText h;
        h.add("POST /");
        h.add_value(*path == '/' ? path + 1 : path);
        h.add(" HTTP/");
        h.add_value(soap->http_version);
        h.add("\r\nHost: ");
        h.add_value(host);
        if (port != 80) {
            h.add(":");
            if (port < 0) {
                h.add("-");
                h.add_number(static_cast<unsigned long long>(-static_cast<long long>(port)));
            } else {
                h.add_number(static_cast<unsigned long long>(port));
            }
        }
        h.add("\r\nUser-Agent: gSOAP/2.8\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: ");
        h.add_number(length);
        h.add("\r\nConnection: close\r\nSOAPAction: \"");
        h.add_value(action);
        h.add("\"\r\n\r\n");
        rc = h.failed() ? t.post_header(soap, endpoint, host, port, path, action, length)
                        : soap_send_raw(soap, h.text(), h.length());
    } else {
        rc = t.post_header(soap, endpoint, host, port, path, action, length);
    }
    if (rc != SOAP_OK || !stored) return rc;
    // The header written into the hold, then the whole request.
    if (soap_flush(soap) != SOAP_OK) return soap->error;
    return send_held_and_body(soap, body);
}

}  // namespace qv
