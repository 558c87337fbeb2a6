#include "server_link/soap_session.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "server_link/namespaces.h"

namespace qv {
namespace {

long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

timeval to_timeval(int ms) {
    timeval tv{};
    tv.tv_sec = ms / 1000;
    tv.tv_usec = (ms % 1000) * 1000;
    return tv;
}

using Transport = SoapSession::Transport;

Transport& transport(struct soap* soap) { return *static_cast<Transport*>(soap->user); }

int fail(struct soap* soap, int err, const char* what) {
    soap->errnum = err;
    soap_set_receiver_error(soap, std::strerror(err), what, SOAP_TCP_ERROR);
    return SOAP_TCP_ERROR;
}

// Connect with a plain blocking socket bounded by socket time-outs: the
// kernel enforces them, so each send and receive is one system call (gSOAP's
// own connect and close add option, flag and shutdown calls to every report).
// One connect bounded by the connect time-out: Linux bounds a blocking
// connect by the send time-out. -1 with the error in *err on failure.
int connect_within(const sockaddr* address, socklen_t length, int connect_ms, int* err) {
    int sk = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sk < 0) {
        *err = errno;
        return -1;
    }
    timeval connect_tv = to_timeval(connect_ms);
    setsockopt(sk, SOL_SOCKET, SO_SNDTIMEO, &connect_tv, sizeof connect_tv);
    if (connect(sk, address, length) == 0) return sk;
    *err = (errno == EINPROGRESS || errno == EAGAIN) ? ETIMEDOUT : errno;
    close(sk);
    return -1;
}

// Connect with a plain blocking socket bounded by socket time-outs: the
// kernel enforces them, so each send and receive is one system call (gSOAP's
// own connect and close add option, flag and shutdown calls to every report).
SOAP_SOCKET open_connection(struct soap* soap, const char* /*endpoint*/, const char* host, int port) {
    Transport& t = transport(soap);
    start_attempt(soap);
    int err = 0;
    int sk = -1;

    // The server is usually given as a numeric address: no resolver needed
    // (getaddrinfo would still read its configuration and probe the interfaces).
    sockaddr_in ipv4{};
    if (inet_pton(AF_INET, host, &ipv4.sin_addr) == 1) {
        ipv4.sin_family = AF_INET;
        ipv4.sin_port = htons(static_cast<uint16_t>(port));
        sk = connect_within(reinterpret_cast<const sockaddr*>(&ipv4), sizeof ipv4, t.limits.connect_ms, &err);
    } else {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;
        char service[16];
        std::snprintf(service, sizeof service, "%d", port);
        int rc = getaddrinfo(host, service, &hints, &found);
        if (rc != 0 || found == nullptr) {
            soap->errnum = 0;
            soap_set_receiver_error(soap, rc ? gai_strerror(rc) : "no address",
                                    "get host by name failed in tcp_connect()", SOAP_TCP_ERROR);
            return SOAP_INVALID_SOCKET;
        }
        for (addrinfo* a = found; a != nullptr && sk < 0; a = a->ai_next)
            sk = connect_within(a->ai_addr, a->ai_addrlen, t.limits.connect_ms, &err);
        freeaddrinfo(found);
    }
    if (sk < 0) {
        fail(soap, err, "connect failed in tcp_connect()");
        return SOAP_INVALID_SOCKET;
    }
    timeval idle_tv = to_timeval(t.limits.idle_ms);
    setsockopt(sk, SOL_SOCKET, SO_SNDTIMEO, &idle_tv, sizeof idle_tv);
    setsockopt(sk, SOL_SOCKET, SO_RCVTIMEO, &idle_tv, sizeof idle_tv);
    return sk;
}

bool past_deadline(struct soap* soap) { return now_ms() > transport(soap).deadline_ms; }

// MSG_NOSIGNAL: a server that drops the connection while the request is
// still going out must cost one failed attempt, not a SIGPIPE that kills the
// host's whole agent.
int send_bytes(struct soap* soap, const char* s, size_t n) {
    while (n > 0) {
        if (past_deadline(soap)) {
            soap->errnum = ETIMEDOUT;
            return SOAP_EOF;
        }
        ssize_t sent = send(soap->socket, s, n, MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) continue;
            soap->errnum = errno == EAGAIN ? ETIMEDOUT : errno;
            return SOAP_EOF;
        }
        s += sent;
        n -= static_cast<size_t>(sent);
    }
    return SOAP_OK;
}

// A reply over kReplyMaxBytes ends as a short one (gSOAP sees the end of
// input and fails the attempt): never more than that is read, however much the
// server sends. *n is cut to what may still come.
bool within_reply_limit(struct soap* soap, size_t* n) {
    Transport& t = transport(soap);
    if (t.refused || t.received >= kReplyMaxBytes) {
        soap->errnum = EMSGSIZE;
        return false;
    }
    if (*n > kReplyMaxBytes - t.received) *n = kReplyMaxBytes - t.received;
    return true;
}

// A Content-Length that is not a number of at most kReplyMaxBytes refuses
// the reply as soon as the header is seen: nothing more is read.
int parse_header(struct soap* soap, const char* key, const char* value) {
    Transport& t = transport(soap);
    if (key != nullptr && value != nullptr && soap_tag_cmp(key, "Content-Length") == 0) {
        size_t length = 0;
        bool number = *value != '\0';
        for (const char* c = value; *c && number; ++c) {
            number = *c >= '0' && *c <= '9' && length <= kReplyMaxBytes;
            length = length * 10 + static_cast<size_t>(*c - '0');
        }
        if (!number || length > kReplyMaxBytes) {
            // What is buffered beyond this line is dropped too: the reply
            // ends here, short, and the attempt fails as too long.
            t.refused = true;
            soap->buflen = soap->bufidx;
        }
    }
    return t.parse_header(soap, key, value);
}

size_t receive_bytes(struct soap* soap, char* s, size_t n) {
    if (!within_reply_limit(soap, &n)) return 0;
    for (;;) {
        if (past_deadline(soap)) {
            soap->errnum = ETIMEDOUT;
            return 0;
        }
        ssize_t got = recv(soap->socket, s, n, 0);
        if (got >= 0) {
            transport(soap).received += static_cast<size_t>(got);
            return static_cast<size_t>(got);
        }
        if (errno == EINTR) continue;
        soap->errnum = errno == EAGAIN ? ETIMEDOUT : errno;
        return 0;
    }
}

// Closing is enough: the exchange is complete or abandoned.
int no_shutdown(struct soap*, SOAP_SOCKET, int) { return SOAP_OK; }

}  // namespace

namespace {
AttemptLimits current_limits = kFieldLimits;
}

const AttemptLimits& attempt_limits() { return current_limits; }
void set_attempt_limits(const AttemptLimits& limits) { current_limits = limits; }

void start_attempt(struct soap* soap) {
    Transport& t = transport(soap);
    t.deadline_ms = now_ms() + t.limits.total_ms;
    t.received = 0;
    t.refused = false;
}

SoapSession::SoapSession(const AttemptLimits& limits) : transport_{limits, 0, 0, false, nullptr} {
    soap_init(&soap_);
    soap_set_namespaces(&soap_, heartbeat_namespaces);
    // Outgoing text goes out byte for byte (it must already be UTF-8). A
    // reply's text keeps its UTF-8 sequences; other bytes in it arrive
    // re-encoded as if Latin-1, and a NUL ends the text there.
    soap_set_imode(&soap_, SOAP_C_UTFSTRING);
    soap_set_omode(&soap_, SOAP_C_UTFSTRING);
    // A text buffer given twice is written twice, never as id/href: a
    // document/literal server would not resolve the reference.
    soap_set_omode(&soap_, SOAP_XML_TREE);
    soap_.socket_flags = MSG_NOSIGNAL;
    soap_.user = &transport_;
    soap_.fopen = open_connection;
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
}

SoapSession::~SoapSession() {
    soap_destroy(&soap_);
    soap_end(&soap_);
    soap_done(&soap_);
}

}  // namespace qv
