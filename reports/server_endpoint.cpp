// The host's two endpoint calls: the server address for the reports that
// follow, and the endpoint rebuilt from it.
#include <cstdio>
#include <cstring>

#include "qvagent.h"
#include "server_link/endpoint.h"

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

extern "C" int GetInfoSOAPInit(void) { return qv::rebuild_endpoint(); }
