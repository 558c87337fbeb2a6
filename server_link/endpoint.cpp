#include "server_link/endpoint.h"

#include <cstdio>
#include <cstring>

#include "qvagent.h"

extern "C" {
char m_SerevrIP[32];
}

namespace {
char m_EndPoint[256];
}

namespace qv {
const char* endpoint() { return m_EndPoint; }
}  // namespace qv

extern "C" char* GetInfoFunInit(char* serverAddress) {
    std::memset(m_SerevrIP, 0, sizeof m_SerevrIP);
    if (serverAddress == nullptr) return m_SerevrIP;
    // Refused rather than cut: a shortened address would send the reports to
    // some other host without anyone noticing. Empty, every report fails.
    if (std::strlen(serverAddress) >= sizeof m_SerevrIP) {
        std::printf("[qvagent] GetInfoFunInit() server address longer than %zu characters refused\n",
                    sizeof m_SerevrIP - 1);
        return m_SerevrIP;
    }
    std::strcpy(m_SerevrIP, serverAddress);
    return m_SerevrIP;
}

// "http://%s/qvserver/doruzavaravi.asmx" with the server address, put
// together by hand: it runs before every report, and a formatted print costs
// more than the rest of the report's own code. The address buffer is read no
// further than its size, terminated or not.
extern "C" int GetInfoSOAPInit(void) {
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
