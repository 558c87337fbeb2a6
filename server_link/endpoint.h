// The server endpoint shared by every report: the address the host handed
// over (m_SerevrIP, exported) and the URL rebuilt from it before each report.
#pragma once

namespace qv {
// The endpoint URL as GetInfoSOAPInit last wrote it.
const char* endpoint();
}  // namespace qv
