// Zero-filled blocks and the releases of the lists built on them.
#include <cstdlib>

#include "qvagent.h"

void* node_malloc(int size) {
    if (size < 0) return nullptr;
    return std::calloc(static_cast<size_t>(size), 1);
}

void node_free(void* block) { std::free(block); }

namespace {

// The head always points at what is still to be released, so it ends null.
template <typename Node>
void free_list(Node** head) {
    if (head == nullptr) return;
    while (Node* node = *head) {
        *head = node->next;
        node_free(node);
    }
}

}  // namespace

void Free_FileList(FileList_Node** list) { free_list(list); }

void Free_ListNode(paramter_node_t** list) { free_list(list); }
