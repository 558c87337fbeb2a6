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

extern "C" int GetInfoSOAPInit(void) {
    std::memset(m_EndPoint, 0, sizeof m_EndPoint);
    return std::snprintf(m_EndPoint, sizeof m_EndPoint, "http://%s/qvserver/doruzavaravi.asmx", m_SerevrIP);
}
