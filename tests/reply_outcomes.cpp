// The reply reader's outcomes, one line per reply: each reply is read through
// SoapSession's own receive path (support/served_reply.h) by a storage
// report or an all-logs signal. Built twice, with the library's runtime
// (reply_outcomes) and with the reference runtime (reply_outcomes_reference,
// the behaviour fixes only): the two must print the same lines for every
// reply (tests/reply_differential.sh compares them).
//   reply_outcomes [--sweep] [FILE...]
// A FILE named storage-* or all_logs-* (tests/fixtures/reply) is the whole
// reply to that call; any other FILE is a reply fuzz input, whose first byte
// picks the call (even: the storage report, odd: the all-logs signal).
// --sweep reads replies whose HTTP head is padded so that the receive
// buffer's end (SOAP_BUFLEN) falls on each byte of the body in turn, from
// just inside the head to the body's end, for both calls and three shapes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "server_link/bounded_transport.h"
#include "server_link/soap_session.h"
#include "service_namespace.h"
#include "support/served_reply.h"

namespace {

// A text as one word: null as "-", else quoted, with every byte outside
// printable ASCII (and the quote and backslash) as \xNN.
std::string word(const char* s) {
    if (s == nullptr) return "-";
    std::string out = "\"";
    for (const unsigned char* c = reinterpret_cast<const unsigned char*>(s); *c; ++c) {
        if (*c > ' ' && *c < 0x7f && *c != '"' && *c != '\\') {
            out += static_cast<char>(*c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", *c);
            out += hex;
        }
    }
    return out + "\"";
}

void append_result(std::string& line, const ns1__HBRespond* result) {
    if (result == nullptr) {
        line += " result=-";
        return;
    }
    line += " text=" + word(result->Status) + " cmd=" + std::to_string(result->ContinueCMD) + " params=";
    if (result->Parameter == nullptr) {
        line += "-";
        return;
    }
    line += std::to_string(result->Parameter->__sizestring) + "[";
    for (int i = 0; i < result->Parameter->__sizestring && result->Parameter->string != nullptr; ++i)
        line += (i ? "," : "") + word(result->Parameter->string[i]);
    line += "]";
}

// What the runtime hands the library on a failure: the fault's code,
// subcode, string and detail, and the whole of it as soap_print_fault
// prints it.
void append_fault(std::string& line, struct soap* soap) {
    const char** code = soap_faultcode(soap);
    line += " code=" + word(code ? *code : nullptr);
    line += " subcode=" + word(soap_fault_subcode(soap));
    line += " string=" + word(soap_fault_string(soap));
    line += " detail=" + word(soap_fault_detail(soap));
    static char printed[4 * qv::kReplyMaxText];
    printed[0] = '\0';
    soap_sprint_fault(soap, printed, sizeof printed);
    line += " printed=" + word(printed);
}

// Reads one reply as the given call would, and prints its outcome.
void read_reply(const std::string& name, bool all_logs, const std::string& reply) {
    std::string line = name + " call=" + (all_logs ? "all_logs" : "storage");
    const bool made =
        qvtest::read_served_reply(reply.data(), reply.size(), all_logs, [&](const qvtest::ReplyRead& read) {
            struct soap* soap = read.soap;
            line += " served=" + std::to_string(read.served) + " rc=" + std::to_string(read.rc) +
                    " error=" + std::to_string(soap->error) + " errnum=" + std::to_string(soap->errnum) +
                    " status=" + std::to_string(soap->status) +
                    " received=" + std::to_string(qv::transport(soap).received);
            append_result(line, read.result);
            if (soap->error != SOAP_OK) append_fault(line, soap);
        });
    if (!made) {
        std::perror("reply_outcomes: socketpair");
        std::exit(2);
    }
    std::printf("%s\n", line.c_str());
}

void read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "reply_outcomes: cannot read %s\n", path.c_str());
        std::exit(2);
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string name = path.substr(path.rfind('/') + 1);
    if (name.rfind("storage-", 0) == 0) return read_reply(name, false, bytes);
    if (name.rfind("all_logs-", 0) == 0) return read_reply(name, true, bytes);
    if (bytes.empty()) return;  // the fuzz target does nothing with it either
    read_reply(name, bytes[0] & 1, bytes.substr(1));
}

// An envelope as a .NET server writes one, with the namespace declarations
// it sends on the Envelope start tag.
std::string envelope(const std::string& body) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
           "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
           "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
           "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>" +
           body + "</soap:Body></soap:Envelope>";
}

std::string success(const std::string& op) {
    return envelope("<" + op + "Response xmlns=\"" QV_SERVICE_NAMESPACE "\"><" + op +
                    "Result><Status>OK</Status><ContinueCMD>1</ContinueCMD><Parameter><string>a b</string>"
                    "<string>&lt;c&gt;</string></Parameter></" +
                    op + "Result></" + op + "Response>");
}

std::string fault() {
    return envelope(
        "<soap:Fault><faultcode>soap:Server</faultcode><faultstring>Server was unable to process "
        "request.</faultstring><detail><x>d</x></detail></soap:Fault>");
}

// A head of exactly `size` bytes: the status line, the ordinary headers and
// as many padding lines as it takes (each well within a header line's limit).
std::string padded_head(const std::string& status_line, size_t body_size, size_t size) {
    std::string head = status_line +
                       "\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " + std::to_string(body_size) +
                       "\r\n";
    const std::string pad_name = "X-Pad: ";
    const size_t line_overhead = pad_name.size() + 2;
    size_t left = size - head.size() - 2;
    while (left > 100 + line_overhead) {
        head += pad_name + std::string(100 - line_overhead, 'p') + "\r\n";
        left -= 100;
    }
    head += pad_name + std::string(left - line_overhead, 'p') + "\r\n";
    return head + "\r\n";
}

void sweep() {
    struct Shape {
        const char* name;
        const char* status_line;
        bool is_fault;
    };
    const Shape shapes[] = {{"ok", "HTTP/1.1 200 OK", false},
                            {"fault", "HTTP/1.1 200 OK", true},
                            {"fault500", "HTTP/1.1 500 Internal Server Error", true}};
    const char* const ops[] = {"StorageInfoService", "GetPlayerAllLogs"};
    for (const Shape& shape : shapes) {
        for (int call = 0; call < 2; ++call) {
            const std::string body = shape.is_fault ? fault() : success(ops[call]);
            // From the head's last few bytes on the buffer's end to the body's last.
            for (long at = -4; at < static_cast<long>(body.size()); ++at) {
                const size_t head_size = static_cast<size_t>(SOAP_BUFLEN - 1 - at);
                const std::string reply = padded_head(shape.status_line, body.size(), head_size) + body;
                read_reply(std::string("sweep-") + shape.name + "-" + ops[call] + "-end-at-body-" + std::to_string(at),
                           call == 1, reply);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sweep") == 0)
            sweep();
        else
            read_file(argv[i]);
    }
    return 0;
}
