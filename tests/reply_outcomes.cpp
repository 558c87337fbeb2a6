// The reply reader's outcomes, one line per reply: each reply is read through
// SoapSession's own receive path, its bytes served from one end of a socket
// pair, by a storage report or an all-logs signal. Built twice, with the
// library's runtime (reply_outcomes) and with the reference runtime
// (reply_outcomes_reference, the behaviour fixes only): the two must print
// the same lines for every reply (tests/reply_differential.sh compares them).
//   reply_outcomes [--sweep] [FILE...]
// A FILE named storage-* or all_logs-* (tests/fixtures/reply) is the whole
// reply to that call; any other FILE is a reply fuzz input, whose first byte
// picks the call (even: the storage report, odd: the all-logs signal).
// --sweep reads replies whose HTTP head is padded so that the receive
// buffer's end (SOAP_BUFLEN) falls on each byte of the body in turn, from
// just inside the head to the body's end, for both calls and three shapes.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "server_link/bounded_transport.h"
#include "server_link/soap_session.h"
#include "service_namespace.h"
#include "soapStub.h"

namespace {

const char kEndpoint[] = "http://127.0.0.1:1/qvserver/doruzavaravi.asmx";
int reply_fd = -1;

int connect_to_reply(struct soap* soap, const char*, const char*, int) {
    qv::start_attempt(soap);
    soap->socket = dup(reply_fd);
    return soap_valid_socket(soap->socket) ? SOAP_OK : SOAP_TCP_ERROR;
}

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
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        std::perror("socketpair");
        std::exit(2);
    }
    // The whole reply waits in the socket before the call reads it, so that
    // each receive takes as much as the runtime asks for, the same in both
    // runs; a reply over the kernel's buffer is cut there (the line says so).
    const int buffer = static_cast<int>(reply.size() + 4096);
    setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
    fcntl(pair[1], F_SETFL, O_NONBLOCK);
    size_t written = 0;
    while (written < reply.size()) {
        const ssize_t n = write(pair[1], reply.data() + written, reply.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    shutdown(pair[1], SHUT_WR);
    reply_fd = pair[0];
    std::string line = name + " call=" + (all_logs ? "all_logs" : "storage") + " served=" + std::to_string(written);
    {
        qv::SoapSession session({1000, 1000, 5000});
        struct soap* soap = session.get();
        soap->fconnect = connect_to_reply;
        char device[] = "F1";
        int rc;
        const ns1__HBRespond* result = nullptr;
        if (all_logs) {
            ns1__Player_USCOREGetAllLogs record{};
            record.DeviceName = device;
            record.OnOff = 1;
            _ns1__GetPlayerAllLogs request{};
            request.PlayerGetAllLogs = &record;
            _ns1__GetPlayerAllLogsResponse response{};
            rc = soap_call___ns2__GetPlayerAllLogs(soap, kEndpoint, nullptr, &request, &response);
            result = response.GetPlayerAllLogsResult;
        } else {
            ns1__Storage_USCOREInfo record{};
            record.DeviceName = device;
            record.TotalSpace = 1.5f;
            record.FreeSpace = 0.5f;
            _ns1__StorageInfoService request{};
            request.StorageInfo = &record;
            _ns1__StorageInfoServiceResponse response{};
            rc = soap_call___ns1__StorageInfoService(soap, kEndpoint, nullptr, &request, &response);
            result = response.StorageInfoServiceResult;
        }
        line += " rc=" + std::to_string(rc) + " error=" + std::to_string(soap->error) +
                " errnum=" + std::to_string(soap->errnum) + " status=" + std::to_string(soap->status) +
                " received=" + std::to_string(qv::transport(soap).received);
        append_result(line, result);
        if (soap->error != SOAP_OK) append_fault(line, soap);
    }
    close(pair[0]);
    close(pair[1]);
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
