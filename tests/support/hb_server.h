// A development heartbeat server (tools/hbserver.py) per instance: it records
// every request it receives and answers with the replies a test asks for.
#pragma once

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvtest {

// One request as the server recorded it.
struct HbRequest {
    int seq = 0;      // 1, 2, ... in arrival order
    std::string raw;  // request line, headers and body, byte for byte
    std::string method, path;
    std::string soap_action;  // the raw SOAPAction value, quotes included; empty when absent
    std::string operation;    // local name of the Body's first element; empty when none
    std::string child;        // local name of the operation's only child; empty when none
    std::string reply;        // the reply instruction the server answered with
    std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
    std::vector<std::pair<std::string, std::string>> fields;   // the child's elements: name, text
    bool namespaces_ok = false;                                // every service element in the service namespace
    std::string xml_error;                                     // empty when the body is a well-formed SOAP 1.1 envelope

    const std::string* field(const std::string& name) const;   // nullptr when absent
    const std::string* header(const std::string& name) const;  // name compared ignoring case
};

class HbServer {
public:
    // Starts the server on 127.0.0.1 (port 0: a free one) with the given reply
    // instructions; returns once it listens. A server that does not come up fails the
    // test and throws.
    explicit HbServer(std::vector<std::string> replies = {"ok"}, int port = 0);
    ~HbServer();  // stops the server; a server that crashed fails the test
    HbServer(const HbServer&) = delete;
    HbServer& operator=(const HbServer&) = delete;

    int port() const { return port_; }
    std::string address() const;  // "127.0.0.1:PORT", as GetInfoFunInit takes it

    // Replies for the following requests; the sequence starts again from its
    // first instruction even when the instructions are the same as before. The last one repeats.
    void set_replies(const std::vector<std::string>& instructions);

    // Everything recorded so far, by seq. A request the server is still
    // recording (a "silent" or "reset" reply) may be missing.
    std::vector<HbRequest> requests() const;

    // Runs call, a report that must go through at its first attempt printing
    // exactly `console` on standard output, and returns the one request that
    // the server received for it (checked to be `operation` unless null).
    HbRequest one_report(const std::function<void()>& call, const std::string& console,
                         const char* operation = nullptr) const;

    // A file as the server reassembled it from a file transfer (its closing
    // call received); nullopt when no transfer of that name was closed.
    std::optional<std::string> received_file(const std::string& name) const;
    // The names of every reassembled file, sorted.
    std::vector<std::string> received_files() const;

    const std::string& directory() const { return dir_; }  // records, control file, server log

private:
    void start(const std::vector<std::string>& replies, int port);
    void stop();
    std::string log() const;

    std::string dir_, record_dir_, control_, port_file_, log_file_;
    pid_t pid_ = -1;
    int port_ = 0;
    int generation_ = 0;
};

}  // namespace qvtest
