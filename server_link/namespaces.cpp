#include "server_link/namespaces.h"

#include "service_namespace.h"
#include "stdsoap2.h"

namespace qv {

// Requests declare the 1999 schema namespaces; replies may use any year's,
// and a SOAP 1.2 envelope is read as well.
const struct Namespace heartbeat_namespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope", nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding", nullptr},
    {"xsi", "http://www.w3.org/1999/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/1999/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"ns1", QV_SERVICE_NAMESPACE, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

}  // namespace qv
