// The server endpoint shared by every report: the address the host handed
// over (m_SerevrIP, exported) and the URL rebuilt from it before each report.
#pragma once

namespace qv {
// Rewrites the endpoint URL from the server address as it is now; returns
// the URL's length. Every report runs it before its first attempt, and so
// does the host's GetInfoSOAPInit.
int rebuild_endpoint();
// The endpoint URL as it was last rebuilt.
const char* endpoint();
}  // namespace qv
