#include "server_link/endpoint.h"

#include <cstddef>
#include <cstring>

// The server address lives with the endpoint built from it; the host reads
// and sets it through the public header (m_SerevrIP, GetInfoFunInit), so it
// is exported from here as the header declares it.
extern "C" {
__attribute__((visibility("default"))) char m_SerevrIP[32];
}

namespace {
char m_EndPoint[256];
}

namespace qv {

const char* endpoint() { return m_EndPoint; }

// "http://%s/qvserver/doruzavaravi.asmx" with the server address, put
// together by hand: it runs before every report, and a formatted print costs
// more than the rest of the report's own code. The address buffer is read no
// further than its size, terminated or not.
int rebuild_endpoint() {
    static const char kScheme[] = "http://";
    static const char kPath[] = "/qvserver/doruzavaravi.asmx";
    std::memset(m_EndPoint, 0, sizeof m_EndPoint);
    const size_t address = strnlen(m_SerevrIP, sizeof m_SerevrIP);
    char* out = m_EndPoint;
    std::memcpy(out, kScheme, sizeof kScheme - 1);
    out += sizeof kScheme - 1;
    std::memcpy(out, m_SerevrIP, address);
    out += address;
    std::memcpy(out, kPath, sizeof kPath - 1);
    out += sizeof kPath - 1;
    static_assert(sizeof kScheme - 1 + sizeof m_SerevrIP + sizeof kPath - 1 < sizeof m_EndPoint, "endpoint fits");
    return static_cast<int>(out - m_EndPoint);
}

}  // namespace qv
