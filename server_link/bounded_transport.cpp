// The attempt's connection: connect, send and receive, each bounded by the
// attempt's limits, and the request's header and body sent as one.
#include "server_link/bounded_transport.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include "server_link/utf8_mender.h"

namespace qv {

__attribute__((weak)) long long attempt_clock_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

namespace {

long long now_ms() { return attempt_clock_ms(); }

int fail(struct soap* soap, int err, const char* what) {
    soap->errnum = err;
    soap_set_receiver_error(soap, std::strerror(err), what, SOAP_TCP_ERROR);
    return SOAP_TCP_ERROR;
}

void set_timeout(int sk, int option, long long ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    setsockopt(sk, SOL_SOCKET, option, &tv, sizeof tv);
}

// A connect that a signal interrupted goes on in the kernel: wait for its
// outcome with the time left. 0 when connected, else the error.
int finish_interrupted_connect(int sk, long long until_ms) {
    for (;;) {
        long long left = until_ms - now_ms();
        if (left <= 0) return ETIMEDOUT;
        pollfd ready{sk, POLLOUT, 0};
        int rc = poll(&ready, 1, static_cast<int>(left));
        if (rc == 0) return ETIMEDOUT;
        if (rc < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        int err = 0;
        socklen_t length = sizeof err;
        if (getsockopt(sk, SOL_SOCKET, SO_ERROR, &err, &length) != 0) return errno;
        return err;
    }
}

// One connect bounded by the connect time-out: Linux bounds a blocking
// connect by the send time-out. -1 with the error in *err on failure.
int connect_within(const sockaddr* address, socklen_t length, int connect_ms, int* err) {
    int sk = socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (sk < 0) {
        *err = errno;
        return -1;
    }
    set_timeout(sk, SO_SNDTIMEO, connect_ms);
    const long long started = now_ms();
    if (connect(sk, address, length) == 0) return sk;
    int e = errno;
    if (e == EINTR) {
        e = finish_interrupted_connect(sk, started + connect_ms);
        if (e == 0) return sk;
    }
    *err = (e == EINPROGRESS || e == EAGAIN) ? ETIMEDOUT : e;
    close(sk);
    return -1;
}

// Connect with a plain blocking socket bounded by socket time-outs: the
// kernel enforces them, so each send and receive is one system call (gSOAP's
// own connect and close add option, flag and shutdown calls to every report).
SOAP_SOCKET open_connection(struct soap* soap, const char* host, int port) {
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
    // Sends wait by poll (send_parts); the connect's send time-out stays.
    set_timeout(sk, SO_RCVTIMEO, t.limits.idle_ms);
    return sk;
}

// One blocking socket call (call) bounded by the socket's time-out (option,
// the idle limit), begun at now. A signal that interrupts it resumes the
// wait with the time left rather than a fresh time-out or a failure.
// The result of the call, with errno set to ETIMEDOUT when the time ran out.
template <typename Call>
ssize_t within_idle_limit(struct soap* soap, int option, long long now, Call call) {
    const Transport& t = transport(soap);
    const long long until = std::min(now + t.limits.idle_ms, t.deadline_ms);
    bool shortened = false;
    ssize_t done;
    for (;;) {
        done = call();
        if (done >= 0 || errno != EINTR) break;
        long long left = until - now_ms();
        if (left <= 0) {
            errno = ETIMEDOUT;
            break;
        }
        set_timeout(soap->socket, option, left);
        shortened = true;
    }
    if (shortened) {
        int err = errno;
        set_timeout(soap->socket, option, t.limits.idle_ms);
        errno = err;
    }
    return done;
}

// Waits until the socket is ready for events or until the time is up;
// a signal resumes the wait with the time left. 0 when ready, else the error.
int wait_until_ready(int sk, short events, long long until_ms) {
    for (;;) {
        long long left = until_ms - now_ms();
        if (left <= 0) return ETIMEDOUT;
        pollfd ready{sk, events, 0};
        int rc = poll(&ready, 1, static_cast<int>(left));
        if (rc > 0) return 0;
        if (rc == 0) return ETIMEDOUT;
        if (errno != EINTR) return errno;
    }
}

// Sends the parts in order, in as few calls as the kernel takes: a request
// is usually one. Each call is non-blocking, and a full send buffer is waited
// for within the idle limit, so no send time-out need be set on the socket.
// MSG_NOSIGNAL: a server that drops the connection while the request is
// still going out must cost one failed attempt, not a SIGPIPE that kills the
// host's whole agent.
int send_parts(struct soap* soap, iovec* parts, size_t count) {
    const Transport& t = transport(soap);
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = count;
    size_t left = 0;
    for (size_t i = 0; i < count; ++i) left += parts[i].iov_len;
    long long progress_ms = now_ms();
    while (left > 0) {
        if (progress_ms > t.deadline_ms) {
            soap->errnum = ETIMEDOUT;
            return SOAP_EOF;
        }
        ssize_t sent = sendmsg(soap->socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK)
                err = wait_until_ready(soap->socket, POLLOUT, std::min(progress_ms + t.limits.idle_ms, t.deadline_ms));
            if (err == 0) continue;
            soap->errnum = err;
            return SOAP_EOF;
        }
        progress_ms = now_ms();
        left -= static_cast<size_t>(sent);
        for (size_t done = static_cast<size_t>(sent); done > 0 && message.msg_iovlen > 0;) {
            iovec& first = message.msg_iov[0];
            size_t step = std::min(done, first.iov_len);
            first.iov_base = static_cast<char*>(first.iov_base) + step;
            first.iov_len -= step;
            done -= step;
            if (first.iov_len == 0) {
                ++message.msg_iov;
                --message.msg_iovlen;
            }
        }
    }
    return SOAP_OK;
}

// Sends what is held, then n bytes from s.
int send_with_held(struct soap* soap, const char* s, size_t n) {
    Transport& t = transport(soap);
    iovec parts[2] = {{t.held, t.held_length}, {const_cast<char*>(s), n}};
    t.held_length = 0;
    return send_parts(soap, parts, 2);
}

// The stored request body: the runtime's list of blocks, newest first.
// Reversing it gives the blocks in order; reversing again restores it for the
// runtime, which walks it itself afterwards.
void reverse_blocks(soap_blist* list) {
    soap_bhead* reversed = nullptr;
    for (soap_bhead* b = list->head; b != nullptr;) {
        soap_bhead* next = b->next;
        b->next = reversed;
        reversed = b;
        b = next;
    }
    list->head = reversed;
}

const char* block_data(const soap_bhead* b) { return reinterpret_cast<const char*>(b + 1); }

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

}  // namespace

void start_attempt(struct soap* soap) {
    Transport& t = transport(soap);
    t.deadline_ms = now_ms() + t.limits.total_ms;
    t.received = 0;
    t.refused = false;
    t.held_length = 0;
    t.sent_ahead = 0;
    t.encoder_bytes = 0;
}

void note_encoder_bytes(struct soap* soap, size_t n) {
    Transport& t = transport(soap);
    t.encoder_bytes = 0;
    if ((soap->mode & SOAP_IO) != SOAP_IO_STORE || (soap->mode & SOAP_IO_LENGTH) || soap->blist == nullptr) return;
    // What the blocks hold and what waits in the runtime's buffer come before.
    t.encoder_bytes_at = soap->blist->size + soap->bufidx;
    t.encoder_bytes = n;
}

// Called with the host as the runtime parsed it from the endpoint, once per
// attempt. With no host the runtime would write the request to standard
// output and wait for a reply on standard input; the attempt fails instead.
int connect_to_server(struct soap* soap, const char* /*endpoint*/, const char* host, int port) {
    if (host[0] == '\0')
        return soap_set_sender_error(soap, "No server address", "the management server's address is not set",
                                     SOAP_TCP_ERROR);
    soap->socket = open_connection(soap, host, port);
    return soap_valid_socket(soap->socket) ? SOAP_OK : soap->error;
}

// The runtime hands over the HTTP header and the stored body separately;
// small pieces wait in the hold so that they leave with what follows. A
// stored body that the header writer has sent already is passed over.
int send_bytes(struct soap* soap, const char* s, size_t n) {
    Transport& t = transport(soap);
    if (t.sent_ahead > 0) {
        const size_t skipped = std::min(n, t.sent_ahead);
        t.sent_ahead -= skipped;
        s += skipped;
        n -= skipped;
    }
    if (n <= sizeof t.held - t.held_length) {
        if (n > 0) std::memcpy(t.held + t.held_length, s, n);
        t.held_length += n;
        return SOAP_OK;
    }
    return send_with_held(soap, s, n);
}

size_t receive_bytes(struct soap* soap, char* s, size_t n) {
    Transport& t = transport(soap);
    if (t.held_length > 0 && send_with_held(soap, nullptr, 0) != SOAP_OK) return 0;
    if (!within_reply_limit(soap, &n)) return 0;
    const long long now = now_ms();
    if (now > t.deadline_ms) {
        soap->errnum = ETIMEDOUT;
        return 0;
    }
    ssize_t got = within_idle_limit(soap, SO_RCVTIMEO, now, [&] { return recv(soap->socket, s, n, 0); });
    if (got >= 0) {
        t.received += static_cast<size_t>(got);
        return static_cast<size_t>(got);
    }
    soap->errnum = errno == EAGAIN ? ETIMEDOUT : errno;
    return 0;
}

// The stored blocks in their order, the encoder's bytes passed over (where
// they start counted from the block at hand).
void mend_blocks(Utf8Mender& mender, const soap_blist* list, size_t encoder_bytes_at, size_t encoder_bytes) {
    for (const soap_bhead* b = list->head; b != nullptr; b = b->next) {
        const char* data = block_data(b);
        const size_t before = std::min(b->size, encoder_bytes_at);
        const size_t passed = std::min(b->size - before, encoder_bytes);
        mender.feed(data, before);
        mender.pass_ascii(data + before, passed);
        mender.feed(data + before + passed, b->size - before - passed);
        encoder_bytes_at -= before;
        encoder_bytes -= passed;
    }
}

int prepare_body(struct soap* soap, StoredBody* body) {
    Transport& t = transport(soap);
    body->list = soap->blist;
    const size_t encoder_bytes_at = t.encoder_bytes_at;
    const size_t encoder_bytes = encoder_bytes_at + t.encoder_bytes <= body->list->size ? t.encoder_bytes : 0;
    t.encoder_bytes = 0;
    reverse_blocks(body->list);
    Utf8Mender counter;
    mend_blocks(counter, body->list, encoder_bytes_at, encoder_bytes);
    counter.finish();
    body->length = counter.length();
    if (counter.mended() > 0) {
        body->mended = static_cast<char*>(soap_malloc(soap, body->length));
        if (body->mended == nullptr) {
            reverse_blocks(body->list);
            return soap->error = SOAP_EOM;
        }
        Utf8Mender writer(body->mended);
        mend_blocks(writer, body->list, encoder_bytes_at, encoder_bytes);
        writer.finish();
    }
    reverse_blocks(body->list);
    return SOAP_OK;
}

int send_held_and_body(struct soap* soap, const StoredBody& body) {
    Transport& t = transport(soap);
    constexpr size_t kParts = 32;
    iovec parts[kParts];
    size_t count = 0;
    parts[count++] = {t.held, t.held_length};
    t.held_length = 0;
    int rc = SOAP_OK;
    if (body.mended != nullptr) {
        parts[count++] = {body.mended, body.length};
        rc = send_parts(soap, parts, count);
    } else {
        reverse_blocks(body.list);
        for (soap_bhead* b = body.list->head; b != nullptr && rc == SOAP_OK; b = b->next) {
            parts[count++] = {b + 1, b->size};
            if (count == kParts || b->next == nullptr) {
                rc = send_parts(soap, parts, count);
                count = 0;
            }
        }
        if (count > 0 && rc == SOAP_OK) rc = send_parts(soap, parts, count);
        reverse_blocks(body.list);
    }
    if (rc != SOAP_OK) return rc;
    // The runtime sends the stored blocks after the header: they have gone.
    t.sent_ahead = soap->blist->size;
    return SOAP_OK;
}

// Closing is enough: the exchange is complete or abandoned.
int no_shutdown(struct soap*, SOAP_SOCKET, int) { return SOAP_OK; }

}  // namespace qv
