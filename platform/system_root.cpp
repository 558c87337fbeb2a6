/*
 * Looks up the root path in the environment at each call; a variable set to empty text still
 * counts as set.
 */
#include "platform/system_root.h"

#include <cstdlib>

#include "platform/format_or_refuse.h"

namespace qv {

const char* system_root() { return std::getenv("QV_SYSTEM_PATH"); }

const char* system_root_or_refuse(const char* operation) {
    const char* root = system_root();
    if (root == nullptr) print_refusal(operation, "QV_SYSTEM_PATH is not set");
    return root;
}

}  // namespace qv
