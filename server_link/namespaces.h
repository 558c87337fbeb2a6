// The namespace table of the heartbeat service, handed to every context
// rather than left as gSOAP's global `namespaces` (which would collide with a
// host that uses gSOAP itself).
#pragma once

struct Namespace;

namespace qv {
extern const struct Namespace heartbeat_namespaces[];
}
